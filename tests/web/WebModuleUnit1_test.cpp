/*
 * Drives the web module with hand-made requests and checks which page, file, redirect or error
 * comes back for a given path, method and caller address. The fixture writes templates that print
 * every tag between bars, so a test can read each replaced value out of the page body. Get builds
 * a fresh request for every call but sends it to the same module, which lets a test see whether
 * one request influences the next. Location picks out the redirect target.
 */
#include "web/WebModuleUnit1.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace corvalis::web {
namespace {

// A program folder with both templates (each echoing every tag) and a served script.
class WebModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // host appears in both spellings to show that tag names ignore case. The unknown tag carries
    // parameters and must vanish whole, while <b> has no # and must stay as it is.
    const std::string tags =
        "host=<#host>|port=<#port>|HOST=<#HOST>|urlpath=<#urlpath>|classname=<#classname>|"
        "login=<#loginrequired>|js=<#serverfunctionsjs>|link=<#serverfunctioninvoker>|"
        "unknown=<#nosuchtag a=1 b=\"x y\">|lt=<b>";
    FFolder.Write("templates/reversestring.html", "START " + tags);
    FFolder.Write("templates/serverfunctioninvoker.html", "INVOKER " + tags);
    FFolder.Write("js/app.js", "var x;");
    // Only the folder is given; these tests do not set the program file that the settings can also
    // name.
    FModule = std::make_unique<TWebModule1>(TWebModuleSettings{FFolder.Path()});
  }

  http::TWebResponse Get(const std::string& path, const std::string& from = "127.0.0.1",
                         const std::string& method = "GET", const std::string& host = "localhost:8080") {
    http::TWebRequest request;
    request.Method = method;
    request.PathInfo = path;
    request.RemoteAddr = from;
    // Differs from the 8080 in the default Host header, so the page shows which of the two the
    // port was taken from.
    request.LocalPort = 9000;
    // An empty host means that the header is left out, not that it is sent empty.
    if (!host.empty()) request.Headers.emplace_back("Host", host);
    http::TWebResponse response;
    FModule->HandleRequest(request, response);
    return response;
  }

  static std::string Location(const http::TWebResponse& response) {
    for (const auto& [name, value] : response.Headers)
      if (name == "Location") return value;
    // A response without the header gives an empty string, which differs from the "/" the redirect
    // cases expect.
    return {};
  }

  corvalis::testing::TempFolder FFolder;
  std::unique_ptr<TWebModule1> FModule;
};

TEST_F(WebModuleTest, OutcomeByPathAndCaller) {
  struct Case {
    const char* Path;
    const char* From;
    const char* Method;
    int Status;
    const char* BodyStart;  // or the redirect target for 302
  } cases[] = {
      {"/", "10.1.2.3", "GET", 200, "START "},
      {"", "10.1.2.3", "GET", 200, "START "},
      {"/", "127.0.0.1", "POST", 200, "START "},
      {"/ReverseString", "10.1.2.3", "GET", 200, "START "},
      {"/reversestring", "10.1.2.3", "GET", 200, "START "},
      {"/ServerFunctionInvoker", "127.0.0.1", "GET", 200, "INVOKER "},
      {"/serverfunctioninvoker", "::1", "GET", 200, "INVOKER "},
      {"/ServerFunctionInvoker", "127.0.0.2", "GET", 302, "/"},
      {"/nosuchpage", "127.0.0.1", "GET", 302, "/"},
      {"/nosuchpage.html", "127.0.0.1", "GET", 404, ""},
      {"/js/app.js", "10.1.2.3", "GET", 200, "var x;"},
      {"/js/app.js", "10.1.2.3", "POST", 302, "/"},
      {"/templates/reversestring.html", "127.0.0.1", "GET", 302, "/"},
      {"/TEMPLATES/reversestring.html", "127.0.0.1", "GET", 302, "/"},
      {"/readme.txt", "127.0.0.1", "GET", 302, "/"},
      {"/datasnapx", "127.0.0.1", "GET", 404, ""},
  };
  for (const auto& c : cases) {
    const auto response = Get(c.Path, c.From, c.Method);
    EXPECT_EQ(response.StatusCode, c.Status) << c.Path << " from " << c.From;
    // Every text starts with the empty string, so for the 404 rows only the status is really
    // checked.
    if (c.Status == 302) EXPECT_EQ(Location(response), c.BodyStart) << c.Path;
    else EXPECT_TRUE(response.Body.starts_with(c.BodyStart)) << c.Path << ": " << response.Body;
  }
  EXPECT_EQ(Get("/datasnapx").ReasonPhrase, "Expected datasnap context in request /datasnapx");
}

TEST_F(WebModuleTest, ALocalCallerNeverOpensTheInvokerToTheNextCaller) {
  // The order matters: a local caller comes first, then a remote one on the same module.
  // Permission remembered from the first request would wrongly give the second one 200.
  EXPECT_EQ(Get("/ServerFunctionInvoker", "::1").StatusCode, 200);
  EXPECT_EQ(Get("/ServerFunctionInvoker", "192.168.1.5").StatusCode, 302);
  EXPECT_EQ(Get("/ServerFunctionInvoker", "127.0.0.1").StatusCode, 200);
}

TEST_F(WebModuleTest, TagsOfTheStartPage) {
  const std::string local = Get("/", "127.0.0.1").Body;
  // The Host header "localhost:8080" is split at the colon into host and port, and the invoker
  // link appears because the caller is local.
  EXPECT_EQ(local,
            "START host=localhost|port=8080|HOST=localhost|urlpath=|classname=TCorvalisWS|login=false|"
            "js=/js/serverfunctions.js|link=<div><a href=\"/ServerFunctionInvoker\" target=\"_blank\">Server "
            "Functions</a></div>|unknown=|lt=<b>");
  // The colons inside the brackets belong to the IPv6 address, so no port is found and the local
  // port 9000 is used. The link tag is empty for a remote caller.
  const std::string remote = Get("/", "10.0.0.7", "GET", "[fe80::1]").Body;
  EXPECT_NE(remote.find("host=[fe80::1]|port=9000|"), std::string::npos) << remote;
  EXPECT_NE(remote.find("|link=|"), std::string::npos) << remote;
  // A port that is present but not a number gives -1; only a missing one falls back to 9000.
  EXPECT_NE(Get("/", "10.0.0.7", "GET", "example:abc").Body.find("port=-1|"), std::string::npos);
  EXPECT_NE(Get("/", "10.0.0.7", "GET", "").Body.find("host=|port=9000|"), std::string::npos);
}

TEST_F(WebModuleTest, RequestTextInTagsIsEscaped) {
  const struct {
    const char* Host;
    const char* Expected;
  } cases[] = {
      {"<script>alert(1)</script>", "host=&lt;script&gt;alert(1)&lt;/script&gt;|"},
      {"a\"b'c&d", "host=a&quot;b&#39;c&amp;d|"},
      {"x\" onload=\"y:80", "host=x&quot; onload=&quot;y|port=80|"},
  };
  // The split comes before the escaping: in the last row the text up to the colon becomes the
  // host, quotes escaped, and 80 the port.
  for (const auto& c : cases) {
    const std::string page = Get("/", "10.0.0.7", "GET", c.Host).Body;
    EXPECT_NE(page.find(c.Expected), std::string::npos) << page;
    // The templates contain no script tag of their own, so one found here could only have come
    // from the request.
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  }
}

TEST_F(WebModuleTest, AMissingTemplateGivesTheErrorPageNamingTheFile) {
  // Removed after SetUp has built the module, so the failure has to surface while the request is
  // handled.
  std::filesystem::remove(FFolder.Path() / "templates/reversestring.html");
  const auto response = Get("/");
  EXPECT_EQ(response.StatusCode, 500);
  EXPECT_NE(response.Body.find("Internal Application Error"), std::string::npos);
  EXPECT_NE(response.Body.find("reversestring.html"), std::string::npos);
}

}  // namespace
}  // namespace corvalis::web
