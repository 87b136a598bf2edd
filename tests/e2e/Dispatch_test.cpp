// Who answers which request: pages, REST dispatcher, files and the default redirect, for
// callers on the loopback addresses and for a caller from another address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerTest.h"

namespace corvalis::e2e {
namespace {

constexpr std::string_view kStartTitle = "<title>CorvalisWS</title>";
constexpr std::string_view kInvokerTitle = "<title>CorvalisWS - Server Functions</title>";

enum class Caller { V4, V6, Remote };
enum class Answer { StartPage, InvokerPage, RedirectHome, NotFound, RestDispatcher };

const char* Name(Caller caller) {
  switch (caller) {
    case Caller::V4: return "127.0.0.1";
    case Caller::V6: return "::1";
    case Caller::Remote: return "127.0.0.2";
  }
  return "?";
}

struct DispatchCase {
  Caller From;
  std::string Method;
  std::string Target;
  Answer Expected;
};

class DispatchTest : public ServerTest {
protected:
  Peer PeerOf(Caller caller) {
    switch (caller) {
      case Caller::V4: return Server().Local();
      case Caller::V6: return Server().LocalV6();
      case Caller::Remote: return Server().Remote();
    }
    return {};
  }

  HttpReply Send(Caller from, std::string method, std::string target) {
    HttpRequest request;
    request.Method = std::move(method);
    request.Target = std::move(target);
    if (request.Method == "POST" || request.Method == "PUT") request.Body = "value=A+B+C";
    return Fetch(PeerOf(from), request);
  }
};

void ExpectAnswer(const HttpReply& reply, Answer expected) {
  switch (expected) {
    case Answer::StartPage:
    case Answer::InvokerPage:
      EXPECT_EQ(reply.Status, 200);
      EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
      EXPECT_NE(reply.Body.find(expected == Answer::StartPage ? kStartTitle : kInvokerTitle), std::string::npos)
          << reply.Body;
      EXPECT_EQ(reply.Body.find("<#"), std::string::npos) << "a tag was left in the page";
      break;
    case Answer::RedirectHome:
      EXPECT_EQ(reply.Status, 302);
      EXPECT_EQ(reply.Header("Location"), "/");
      break;
    case Answer::NotFound: EXPECT_EQ(reply.Status, 404); break;
    case Answer::RestDispatcher: break;  // checked by the caller, the reason phrase names the path
  }
}

TEST_F(DispatchTest, OutcomeByPathAndCaller) {
  const std::vector<DispatchCase> cases = {
      {Caller::V4, "GET", "/", Answer::StartPage},
      {Caller::V6, "GET", "/", Answer::StartPage},
      {Caller::Remote, "GET", "/", Answer::StartPage},
      {Caller::V4, "GET", "/?name=value", Answer::StartPage},
      {Caller::V4, "GET", "http://localhost", Answer::StartPage},  // absolute form, empty path
      {Caller::V4, "POST", "/", Answer::StartPage},
      {Caller::Remote, "POST", "/", Answer::StartPage},
      {Caller::V6, "DELETE", "/", Answer::StartPage},
      {Caller::V4, "GET", "/ReverseString", Answer::StartPage},
      {Caller::Remote, "GET", "/reversestring", Answer::StartPage},
      {Caller::V6, "POST", "/REVERSESTRING", Answer::StartPage},
      {Caller::V4, "GET", "/ServerFunctionInvoker", Answer::InvokerPage},
      {Caller::V4, "GET", "/serverfunctioninvoker", Answer::InvokerPage},
      {Caller::V6, "GET", "/ServerFunctionInvoker", Answer::InvokerPage},
      {Caller::V4, "POST", "/SERVERFUNCTIONINVOKER", Answer::InvokerPage},
      {Caller::Remote, "GET", "/ServerFunctionInvoker", Answer::RedirectHome},
      {Caller::Remote, "GET", "/serverfunctioninvoker", Answer::RedirectHome},
      {Caller::Remote, "POST", "/ServerFunctionInvoker", Answer::RedirectHome},
      {Caller::V4, "GET", "/ServerFunctionInvoker/x", Answer::RedirectHome},  // patterns match the whole path
      {Caller::V4, "GET", "/ReverseString/x", Answer::RedirectHome},
      {Caller::V4, "GET", "/nosuchpage", Answer::RedirectHome},
      {Caller::Remote, "PUT", "/nosuchpage", Answer::RedirectHome},
      {Caller::V4, "GET", "/a/b/c", Answer::RedirectHome},
      {Caller::V4, "GET", "/nosuchpage.html", Answer::NotFound},
      {Caller::Remote, "GET", "/nosuchpage.html", Answer::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.From)) + " " + c.Method + " " + c.Target);
    ExpectAnswer(Send(c.From, c.Method, c.Target), c.Expected);
  }
}

// Paths that begin with /datasnap belong to the REST dispatcher, whatever follows and
// whatever the method; outside its context it answers 404 with a reason naming the path.
TEST_F(DispatchTest, DatasnapPathsGoToTheRestDispatcher) {
  const std::vector<DispatchCase> cases = {
      {Caller::V4, "GET", "/datasnapx", Answer::RestDispatcher},
      {Caller::Remote, "POST", "/DataSnapX", Answer::RestDispatcher},
      {Caller::V6, "GET", "/datasnapfoo.css", Answer::RestDispatcher},  // before the file dispatcher
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.From)) + " " + c.Method + " " + c.Target);
    const auto reply = Send(c.From, c.Method, c.Target);
    EXPECT_EQ(reply.Status, 404);
    EXPECT_EQ(reply.Reason, "Expected datasnap context in request " + c.Target);
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  }
}

// Files placed in the web folder: dot-files and dot-folders are never served, a link is
// followed only to a file inside the folder.
TEST_F(DispatchTest, DotFilesAndLinksOutOfTheWebFolderAreNotServed) {
  WriteFile(Root() / ".git/secret.js", "secret");
  WriteFile(Root() / "js/.hidden.js", "secret");
  std::filesystem::create_symlink("/etc/passwd", Root() / "passwd.css");
  std::filesystem::create_symlink("../../etc/passwd", Root() / "js/up.js");
  std::filesystem::create_symlink("corvalis-rest.js", Root() / "js/inside.js");
  const struct {
    const char* Target;
    int Status;
  } cases[] = {
      {"/.git/secret.js", 302}, {"/js/.hidden.js", 302}, {"/%2Egit/secret.js", 302},
      {"/passwd.css", 404},     {"/js/up.js", 404},      {"/js/inside.js", 200},
  };
  for (const auto& c : cases) {
    const auto reply = Get(Server().Local(), c.Target);
    EXPECT_EQ(reply.Status, c.Status) << c.Target;
    EXPECT_EQ(reply.Body.find("secret"), std::string::npos) << c.Target;
    EXPECT_EQ(reply.Body.find("root:"), std::string::npos) << c.Target;
  }
}

// The reason phrase carries request text; a decoded CR LF in the path must not end the
// status line and start a header of the caller's choosing.
TEST_F(DispatchTest, RequestTextInTheReasonPhraseCannotAddHeaders) {
  const auto reply = Get(Server().Local(), "/datasnapx%0D%0AX-Injected:%20yes");
  EXPECT_EQ(reply.Status, 404);
  EXPECT_FALSE(reply.Header("X-Injected").has_value()) << reply.Raw;
  EXPECT_EQ(reply.Raw.substr(0, reply.Raw.find("\r\n")).find('\n'), std::string::npos) << reply.Raw;
}

// Requests one after another are served by the one idle module instance of the pool, so the
// same instance meets local and other callers in turn; the invoker page follows the caller
// of each request, not the one before.
TEST_F(DispatchTest, PooledInstanceDecidesTheInvokerPageAnewForEachCaller) {
  const std::vector<DispatchCase> sequence = {
      {Caller::V4, "GET", "/ServerFunctionInvoker", Answer::InvokerPage},
      {Caller::Remote, "GET", "/ServerFunctionInvoker", Answer::RedirectHome},
      {Caller::V6, "GET", "/ServerFunctionInvoker", Answer::InvokerPage},
      {Caller::Remote, "GET", "/ServerFunctionInvoker", Answer::RedirectHome},
      {Caller::Remote, "GET", "/serverfunctioninvoker", Answer::RedirectHome},
      {Caller::V4, "GET", "/serverfunctioninvoker", Answer::InvokerPage},
  };
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const auto& c = sequence[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + Name(c.From) + " " + c.Target);
    ExpectAnswer(Send(c.From, c.Method, c.Target), c.Expected);
  }
}

}  // namespace
}  // namespace corvalis::e2e
