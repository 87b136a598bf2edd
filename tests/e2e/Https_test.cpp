// HTTPS of the real program with the demo's certificate, spoken to by curl; and the start-up
// errors of a certificate or key that cannot be used.
#include <gtest/gtest.h>

#include <string>

#include "Curl.h"
#include "ServerTest.h"

namespace corvalis::e2e {
namespace {

namespace fs = std::filesystem;

class HttpsTest : public ServerTest {
protected:
  std::string Url(const std::string& path) const {
    return "https://localhost:" + std::to_string(FServer->HttpsPort()) + path;
  }
  std::string CaCert() const { return "--cacert " + (FFolder.Base() / "data/https-certificate.pem").string() + " "; }
};

TEST_F(HttpsTest, CurlOverHttpsWithTheDemoCertificate) {
  ASSERT_NE(Server().HttpsPort(), 0);
  EXPECT_EQ(Curl(CaCert() + "-o /dev/null -w '%{http_code} %{ssl_verify_result}' " + Url("/")), "200 0");
  // The invoker page is for local callers: HTTPS keeps the rule.
  EXPECT_EQ(Curl(CaCert() + "-o /dev/null -w '%{http_code}' " + Url("/ServerFunctionInvoker")),
            Curl("-o /dev/null -w '%{http_code}' http://localhost:" + std::to_string(Server().Port()) +
                 "/ServerFunctionInvoker"));
  // TLS 1.1 is refused; curl's exit shows as no status.
  EXPECT_EQ(Curl(CaCert() + "--tlsv1.1 --tls-max 1.1 -o /dev/null -w '%{http_code}' " + Url("/")), "000");
  // Plain HTTP to the HTTPS port gets no reply, and the port goes on serving.
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' http://localhost:" + std::to_string(Server().HttpsPort()) + "/"),
            "000");
  EXPECT_EQ(Curl(CaCert() + "-o /dev/null -w '%{http_code}' " + Url("/")), "200");
}

TEST(HttpsStartup, UnusableCertificateOrKeyStopsStartUpNamingTheFile) {
  ProgramFolder folder;
  const fs::path data = folder.Base() / "data";
  const std::string demo = ReadFileText(folder.DemoConfig());
  WriteFile(data / "garbage.pem", "not PEM\n");
  const struct {
    const char* Name;
    std::string Certificate, Key, Named;
  } cases[] = {
      {"missing certificate", "nosuch.pem", "https-key.pem", "nosuch.pem"},
      {"key is not a key", "https-certificate.pem", "garbage.pem", "garbage.pem"},
      {"key of another certificate", "https-certificate.pem", "other-key.pem", "other-key.pem"},
  };
  // Another certificate's key: from a second demo folder.
  ProgramFolder other;
  other.DemoConfig();
  WriteFile(data / "other-key.pem", ReadFileText(other.Base() / "data/https-key.pem"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = demo;
    text.replace(text.find("https-certificate.pem"), 21, c.Certificate);
    text.replace(text.find("https-key.pem"), 13, c.Key);
    const auto config = data / "tls.toml";
    WriteFile(config, text);
    const auto run = folder.Run({"--headless", "--port", std::to_string(PickFreePort()), "--https-port",
                                 std::to_string(PickFreePort()), "--config", config.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find((data / c.Named).string()), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("PRIVATE KEY"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("listening"), std::string::npos) << run.Out;
  }
}

}  // namespace
}  // namespace corvalis::e2e
