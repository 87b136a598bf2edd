// The tags of the two page templates, filled per request: host and port from the Host
// header, the invoker link for local callers only, and the fixed values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ServerTest.h"

namespace corvalis::e2e {
namespace {

constexpr std::string_view kInvokerLink =
    R"(<div><a href="/ServerFunctionInvoker" target="_blank">Server Functions</a></div>)";

// Every tag once, between "|" separators, so that each replacement can be read back alone.
constexpr std::string_view kProbeTemplate =
    "page=start|host=<#host>|port=<#port>|HOST=<#HOST>|Port=<#Port>|classname=<#classname>"
    "|login=<#loginrequired>|js=<#serverfunctionsjs>|urlpath=<#urlpath>|unknown=<#nosuchtag a=1 b=\"x y\">"
    "|bare=<#other>|invoker=<#serverfunctioninvoker>|time=<#servertime>|plain=< #x <b>|end";

std::map<std::string, std::string> Fields(const std::string& page) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < page.size()) {
    auto end = page.find('|', start);
    if (end == std::string::npos) end = page.size();
    const auto item = page.substr(start, end - start);
    const auto equals = item.find('=');
    fields[item.substr(0, equals)] = equals == std::string::npos ? "" : item.substr(equals + 1);
    start = end + 1;
  }
  return fields;
}

class TagsTest : public ServerTest {
protected:
  HttpReply Page(const Peer& peer, const std::string& target, std::optional<std::string> host) {
    HttpRequest request;
    request.Target = target;
    if (host) request.Headers = {{"Host", *host}};
    else {
      request.NoHostHeader = true;
      request.Version = "1.0";  // only HTTP/1.0 may leave Host out
    }
    return Fetch(peer, request);
  }
};

TEST_F(TagsTest, HostPortAndInvokerLinkFollowTheRequest) {
  WriteFile(Root() / "templates" / "reversestring.html", kProbeTemplate);
  const std::string listenerPort = std::to_string(Server().Port());
  const struct {
    Peer From;
    std::optional<std::string> HostHeader;
    std::string Host;
    std::string Port;
    bool Link;
  } cases[] = {
      {Server().Local(), "localhost:8080", "localhost", "8080", true},
      {Server().Local(), "localhost", "localhost", listenerPort, true},
      {Server().Local(), "LocalHost:65000", "LocalHost", "65000", true},
      {Server().Local(), std::nullopt, "", listenerPort, true},
      {Server().Local(), "localhost:abc", "localhost", "-1", true},
      {Server().LocalV6(), "[::1]:9999", "[::1]", "9999", true},
      {Server().LocalV6(), "[::1]", "[::1]", listenerPort, true},
      {Server().Remote(), "localhost:8080", "localhost", "8080", false},
      {Server().Remote(), "server.example:81", "server.example", "81", false},
      {Server().Remote(), "127.0.0.1", "127.0.0.1", listenerPort, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From.LocalAddress + "->" + c.From.Address + " Host: " + c.HostHeader.value_or("(none)"));
    const auto reply = Page(c.From, "/", c.HostHeader);
    ASSERT_EQ(reply.Status, 200);
    auto fields = Fields(reply.Body);
    EXPECT_EQ(fields["page"], "start");
    EXPECT_EQ(fields["host"], c.Host);
    EXPECT_EQ(fields["HOST"], c.Host);
    EXPECT_EQ(fields["port"], c.Port);
    EXPECT_EQ(fields["Port"], c.Port);
    EXPECT_EQ(fields["invoker"], c.Link ? kInvokerLink : "");
    EXPECT_EQ(fields["classname"], "TCorvalisWS");
    // The REST dispatcher gets its authentication manager with the remote methods; from then
    // on this is "true" for good.
    EXPECT_THAT(fields["login"], ::testing::AnyOf("true", "false"));
    EXPECT_EQ(fields["js"], "/js/serverfunctions.js");
    EXPECT_EQ(fields["urlpath"], "");
    EXPECT_EQ(fields["unknown"], "");
    EXPECT_EQ(fields["bare"], "");
    EXPECT_NE(fields["time"], "");
    EXPECT_EQ(fields["plain"], "< #x <b>");
    EXPECT_EQ(fields["end"], "");
    EXPECT_TRUE(fields.contains("end")) << reply.Body;
  }
}

// The invoker page shares the tag handler; /ReverseString gives the start page's template.
TEST_F(TagsTest, BothTemplatesAreFilled) {
  WriteFile(Root() / "templates" / "reversestring.html", kProbeTemplate);
  WriteFile(Root() / "templates" / "serverfunctioninvoker.html",
            "page=invoker|host=<#HOST>|port=<#port>|invoker=<#serverfunctioninvoker>|end");
  for (const char* target : {"/ReverseString", "/ServerFunctionInvoker"}) {
    SCOPED_TRACE(target);
    const auto reply = Page(Server().Local(), target, "localhost:8080");
    ASSERT_EQ(reply.Status, 200);
    auto fields = Fields(reply.Body);
    EXPECT_EQ(fields["page"], std::string(target) == "/ReverseString" ? "start" : "invoker");
    EXPECT_EQ(fields["host"], "localhost");
    EXPECT_EQ(fields["port"], "8080");
    EXPECT_EQ(fields["invoker"], kInvokerLink);
  }
}

// The templates that ship with the program use the tags.
TEST_F(TagsTest, ShippedStartPage) {
  const auto local = Page(Server().Local(), "/", "localhost:8080");
  ASSERT_EQ(local.Status, 200);
  EXPECT_NE(local.Body.find(kInvokerLink), std::string::npos);
  EXPECT_NE(local.Body.find("Server localhost:8080,"), std::string::npos);
  EXPECT_NE(local.Body.find("<code>TCorvalisWS.ReverseString</code>"), std::string::npos);
  EXPECT_NE(local.Body.find(R"(<script src="/js/serverfunctions.js">)"), std::string::npos);
  EXPECT_NE(local.Body.find(R"(data-loginrequired="true")"), std::string::npos);
  EXPECT_EQ(local.Body.find("<#"), std::string::npos);

  const auto remote = Page(Server().Remote(), "/", "localhost:8080");
  ASSERT_EQ(remote.Status, 200);
  EXPECT_EQ(remote.Body.find("Server Functions"), std::string::npos);
  EXPECT_NE(remote.Body.find("Server localhost:8080,"), std::string::npos);
}

// Templates are read for every request: a missing one fails that request only, with the
// error page naming the file, and the next request after it is back is served again.
TEST_F(TagsTest, MissingTemplateGivesTheErrorPage) {
  const auto file = Root() / "templates" / "reversestring.html";
  const auto saved = ReadFileText(file);
  std::filesystem::remove(file);
  for (const char* target : {"/", "/ReverseString"}) {
    SCOPED_TRACE(target);
    const auto reply = Get(Server().Local(), target);
    EXPECT_EQ(reply.Status, 500);
    EXPECT_NE(reply.Body.find("Internal Application Error"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find(file.string()), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("<i>" + std::string(target) + "</i>"), std::string::npos) << reply.Body;
  }
  EXPECT_EQ(Get(Server().Local(), "/ServerFunctionInvoker").Status, 200);
  WriteFile(file, saved);
  EXPECT_EQ(Get(Server().Local(), "/").Status, 200);
}

// The failure's message is HTML text: markup in it (here from the program's folder name,
// which the message quotes) arrives escaped.
TEST(ErrorPageTest, MessageIsEscaped) {
  ProgramFolder folder("program <b>&amp;");
  ServerProcess server(folder, folder.DemoConfig());
  server.Start();
  std::filesystem::remove(folder.Root() / "templates" / "reversestring.html");
  const auto reply = Get(server.Local(), "/");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_NE(reply.Body.find("program &lt;b&gt;&amp;amp;"), std::string::npos) << reply.Body;
  EXPECT_EQ(reply.Body.find("<b>"), std::string::npos) << reply.Body;
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace corvalis::e2e
