// The REST surface as callers see it: statuses, reason phrases, bodies and sessions.
#include <gtest/gtest.h>

#include <algorithm>

#include "Accounts.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/rpc/RestDispatcher.h"
#include "server/ServerContainerUnit1.h"
#include "services/CorvalisWS.h"
#include "support/WebRequests.h"

namespace corvalis::server {
namespace {

using corvalis::testing::BasicAuthorization;

// Must match the passwords in the default accounts. "desenv:pw" holds a colon on purpose: Basic
// credentials are split at the first colon, so the rest has to survive as part of the password.
const std::map<std::string, std::string> kPasswords = {
    {"admin", "admin-pw"}, {"desenv", "desenv:pw"}, {"CorvalisDesktopApplication", "app-pw"}};

// Sends requests straight to the dispatcher, without a listener or a socket. Each test gets a
// fresh container, so session counts start from zero.
class RestSurfaceTest : public ::testing::Test {
protected:
  // The order of these three members matters. FContainer is built from FAccounts, and FDispatcher
  // keeps pointers into FContainer, so the container has to be built first and destroyed last.
  TRemoteAccounts FAccounts = testing::DefaultAccounts();
  TServerContainer1 FContainer{FAccounts};
  rpc::TDSRESTWebDispatcher FDispatcher{&FContainer.MethodServer(), &FContainer.AuthenticationManager(),
                                        &FContainer.SessionManager};

  http::TWebResponse Send(const std::string& method, const std::string& target,
                          std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
    const auto request = corvalis::testing::WebRequest(method, target, std::move(headers), {}, std::move(body));
    http::TWebResponse response;
    // DispatchRequest must report that it handled the request; this also holds for targets outside
    // the datasnap context, which get a 404 reply.
    EXPECT_TRUE(FDispatcher.DispatchRequest(request, response));
    return response;
  }

  http::TWebResponse As(const std::string& user, const std::string& method, const std::string& target,
                        std::string body = {}) {
    // Opens a new session per call, because it sends credentials and no session id. The at()
    // lookup throws for a user missing from kPasswords, so a mistyped name stops the test instead
    // of sending a blank password.
    return Send(method, target, {{"Authorization", BasicAuthorization(user, kPasswords.at(user))}}, std::move(body));
  }

  // Compares names exactly, including case, and returns the first match. An absent header and an
  // empty one both come back as "".
  static std::string Header(const http::TWebResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.Headers)
      if (key == name) return value;
    return {};
  }

  // The session id a successful reply hands out.
  static std::string SessionOf(const http::TWebResponse& response) {
    const std::string pragma = Header(response, "Pragma");
    const auto start = pragma.find("dssession=") + 10;
    return pragma.substr(start, pragma.find(',') - start);
  }
};

// Pins who may call what: EchoString is for admin alone, ReverseString for all three accounts.
TEST_F(RestSurfaceTest, RoleMatrixOfTheDefaultAccounts) {
  struct Case {
    const char* Path;
    bool Admin, Desenv, Application;
  } cases[] = {
      {"/datasnap/rest/TCorvalisWS/EchoString/x", true, false, false},
      {"/datasnap/rest/TCorvalisWS/ReverseString/x", true, true, true},
  };
  for (const auto& c : cases) {
    // Pairs each account with its column in the row, so an added account needs both a column and
    // an entry here.
    const std::pair<const char*, bool> callers[] = {
        {"admin", c.Admin}, {"desenv", c.Desenv}, {"CorvalisDesktopApplication", c.Application}};
    for (const auto& [user, allowed] : callers) {
      const auto response = As(user, "GET", c.Path);
      // A refused role gets 403, the same status as a wrong password; the body tells the two apart
      // by naming the user.
      EXPECT_EQ(response.StatusCode, allowed ? 200 : 403) << user << " " << c.Path;
      if (!allowed) {
        EXPECT_EQ(response.Body,
                  std::string("{\"error\":\"") + user + " is not authorized to perform the requested action.\"}");
      }
    }
  }
}

TEST_F(RestSurfaceTest, RepliesOfTheSteps) {
  // Method names are prefixed by verb: POST looks for updateReverseString and DELETE for
  // cancelReverseString. Double quotes (%22) around the name switch the prefix off and are
  // dropped; single quotes switch it off too but stay in the name, so the lookup fails. Class,
  // method and context names match without regard to case.
  struct Case {
    const char* Method;
    const char* Target;
    int Status;
    const char* Reason;
    const char* Body;
  } cases[] = {
      {"GET", "/datasnapx", 404, "Expected datasnap context in request /datasnapx", ""},
      {"GET", "/datasnap/json/x", 501, "",
       "Specified protocol in request /json/x is not supported. Current supported protocols are: rest, json, tunnel"},
      {"GET", "/DataSnap/REST/tcorvalisws/reversestring/abc", 200, "", R"({"result":["cba"]})"},
      {"GET", "/datasnap/rest/TCorvalisWS/EchoString/a%2Fb", 200, "", R"({"result":["a\/b"]})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/%C3%A7a", 200, "", R"({"result":["a\u00E7"]})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/a%F0%9F%98%80", 200, "", R"({"result":["\uDE00\uD83Da"]})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/null", 200, "", R"({"result":[""]})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString", 200, "", R"({"result":[""]})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/", 200, "", R"({"result":[""]})"},
      // A trailing "/" after a parameter is one more, empty, parameter.
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/abc/", 500, "",
       R"({"error":"Server method TCorvalisWS.ReverseString consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString//", 500, "",
       R"({"error":"Server method TCorvalisWS.ReverseString consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})"},
      // Only "/CloseSession/" closes; without its slash the path is a call like any other.
      {"GET", "/datasnap/rest/CloseSession", 500, "",
       R"({"error":"Invalid request format. \/className\/methodName and eventual parameters expected."})"},
      {"GET", "/datasnap/rest/closesession/", 200, "", ""},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/a/b", 500, "",
       R"({"error":"Server method TCorvalisWS.ReverseString consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})"},
      {"GET", "/datasnap/rest/TCorvalisWS", 500, "",
       R"({"error":"Invalid request format. \/className\/methodName and eventual parameters expected."})"},
      {"GET", "/datasnap/rest/TCorvalisWS/Nope", 500, "",
       R"({"error":"TCorvalisWS.Nope method not found in the server method list"})"},
      {"POST", "/datasnap/rest/TCorvalisWS/ReverseString", 500, "",
       R"({"error":"TCorvalisWS.updateReverseString method not found in the server method list"})"},
      {"DELETE", "/datasnap/rest/TCorvalisWS/ReverseString/x", 500, "",
       R"({"error":"TCorvalisWS.cancelReverseString method not found in the server method list"})"},
      {"DELETE", "/datasnap/rest/TCorvalisWS/%22ReverseString%22/xy", 200, "", R"({"result":["yx"]})"},
      {"POST", "/datasnap/rest/TCorvalisWS/'ReverseString'", 500, "",
       R"({"error":"TCorvalisWS.'ReverseString' method not found in the server method list"})"},
      {"PATCH", "/datasnap/rest/TCorvalisWS/ReverseString/x", 501, "",
       "Command PATCH in request is not supported. Accepted commands are: GET, POST, PUT and DELETE"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/x?foo=bar", 409,
       "Query parameter foo (bar) is not accepted as a valid converter. The converter type might not be registered "
       "yet hence the request is rejected",
       ""},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/%FF", 500, "",
       R"({"error":"A parameter of the request path is not valid UTF-8 text."})"},
      {"GET", "/datasnap/rest/TCorvalisWS/ReverseString/a%zz%4", 200, "", R"({"result":["4%zz%a"]})"},  // kept as sent
      {"GET", "/datasnap/rest/DSAdmin/GetPlatformName", 200, "", R"({"result":["Linux"]})"},
  };
  // Reversal works on UTF-16 units, not characters. The emoji in the table is the pair D83D DE00
  // after "a", so it comes back as DE00 D83D "a". Empty segments count as parameters: "/abc/"
  // passes "abc" and "", two values for a method that takes one, hence "1 input parameters out of
  // 2".
  for (const auto& c : cases) {
    const auto response = As("admin", c.Method, c.Target);
    EXPECT_EQ(response.StatusCode, c.Status) << c.Method << " " << c.Target;
    // The reason phrase is compared in every row, so "" states that the dispatcher sets none. The
    // 404 and 409 rows carry their message there and leave the body empty.
    EXPECT_EQ(response.ReasonPhrase, c.Reason) << c.Target;
    EXPECT_EQ(response.Body, c.Body) << c.Target;
  }
}

// How a body becomes the parameter. An object whose sole key is "_parameters" supplies its array
// items, and a bare JSON string is the value itself. With a second key beside it, the object is
// passed whole as text, which is why the "x":1 row returns the entire body reversed.
TEST_F(RestSurfaceTest, BodyBindingForPostAndPut) {
  struct Case {
    const char* Method;
    const char* Body;
    int Status;
    const char* Reply;
  } cases[] = {
      {"POST", R"({"_parameters":["abc"]})", 200, R"({"result":["cba"]})"},
      {"PUT", R"({"_parameters":["abc"]})", 201, R"({"result":["cba"]})"},
      {"POST", R"("abc")", 200, R"({"result":["cba"]})"},
      {"POST", R"({"_parameters":["abc"],"x":1})", 200, R"({"result":["}1:\"x\",]\"cba\"[:\"sretemarap_\"{"]})"},
      {"POST", "not json", 500, R"({"error":"Message content is not a valid JSON value."})"},
      {"POST", "", 500, R"({"error":"Message content is not a valid JSON value."})"},
      {"POST",
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
       500, R"({"error":"Message content is not a valid JSON value."})"},
  };
  for (const auto& c : cases) {
    // The quoted name keeps POST and PUT from looking for a prefixed method. With no segment after
    // it, the value has to come from the body, so an empty body is an error here, unlike a GET
    // without parameters, which yields "".
    const auto response = As("admin", c.Method, "/datasnap/rest/TCorvalisWS/%22ReverseString%22", c.Body);
    // PUT answers 201 where POST answers 200 for the same call and the same result.
    EXPECT_EQ(response.StatusCode, c.Status) << c.Body;
    EXPECT_EQ(response.Body, c.Reply) << c.Body;
  }
  // A URL segment binds first; the body is not read then.
  EXPECT_EQ(As("admin", "POST", "/datasnap/rest/TCorvalisWS/%22ReverseString%22/xy", "not json").Body,
            R"({"result":["yx"]})");
}

// The role check comes before the body is read; a body holding more values than the method
// can take is refused without building them.
TEST_F(RestSurfaceTest, BodiesAreParsedOnlyForCallersWhoMayCallAndWithinTheirValues) {
  std::string zeros = "{\"_parameters\":[0";
  // Yields 70001 zeros, the first from the opening text, which is past the 65538 values that the
  // method can take.
  for (int i = 0; i < 70000; ++i) zeros += ",0";
  zeros += "]}";
  // The desenv rows pair a malformed body and an oversized one with a role that may not call
  // EchoString. Both give 403 rather than 500 or 413, which shows that the role is decided first.
  // The last row shows that the limit leaves an ordinary body alone.
  const struct {
    const char* User;
    std::string Body;
    int Status;
    std::string Reply;
  } cases[] = {
      {"desenv", "not json", 403, R"({"error":"desenv is not authorized to perform the requested action."})"},
      {"desenv", zeros, 403, R"({"error":"desenv is not authorized to perform the requested action."})"},
      {"admin", zeros, 413,
       R"({"error":"Message content holds more than the 65538 JSON values that TCorvalisWS.EchoString can take."})"},
      {"admin", R"({"_parameters":["abc"]})", 200, R"({"result":["abc"]})"},
  };
  for (const auto& c : cases) {
    const auto response = As(c.User, "POST", "/datasnap/rest/TCorvalisWS/%22EchoString%22", c.Body);
    // Prints the first 40 characters of the body, as the zeros body is more than 140000 characters
    // long.
    EXPECT_EQ(response.StatusCode, c.Status) << c.User << " " << c.Body.substr(0, 40);
    EXPECT_EQ(response.Body, c.Reply) << c.User << " " << c.Body.substr(0, 40);
  }
}

// An ApplyChanges body longer than any delta list within the limits could be is refused before
// it is parsed; one at that length is parsed and read by the method.
TEST_F(RestSurfaceTest, ApplyChangesBodiesAreBoundedByTheDeltaLimits) {
  // DeltaLimits is static and so shared by the whole test process. It is saved here and put back
  // on the last line; otherwise later tests would run with the small limit.
  const auto saved = services::TCorvalisWS::DeltaLimits;
  // A small stream limit keeps the ceiling, and so the bodies sent below, small. It must be set
  // before MaxApplyChangesBody is called, since the ceiling is read on the next line.
  services::TCorvalisWS::DeltaLimits.StreamBytes = 3000;
  const std::size_t ceiling = services::TCorvalisWS::MaxApplyChangesBody();
  // The text around the filler is 17 characters in front and 3 behind, 20 together, so body(100)
  // holds 80 times 'A' and is exactly 100 bytes long. Changing the wrapper means changing the 20.
  const auto body = [](std::size_t size) { return "{\"_parameters\":[\"" + std::string(size - 20, 'A') + "\"]}"; };
  // Two sizes one byte apart pin the edge. At the ceiling the 500 comes from the method itself,
  // which could not read a list in the filler, so the body did get through; one byte more is
  // refused with 413.
  const struct {
    std::size_t Size;
    int Status;
    std::string Reply;
  } cases[] = {
      {ceiling, 500, R"({"error":"Error Message: Cannot read the list: no marshalled object with \"fields\""})"},
      {ceiling + 1, 413,
       R"({"error":"Message content holds more than the )" + std::to_string(ceiling) +
           R"( bytes that TCorvalisWS.ApplyChanges can take."})"},
  };
  for (const auto& c : cases) {
    const auto response = As("admin", "POST", "/datasnap/rest/TCorvalisWS/%22ApplyChanges%22", body(c.Size));
    EXPECT_EQ(response.StatusCode, c.Status) << c.Size;
    EXPECT_EQ(response.Body, c.Reply) << c.Size;
  }
  // EXPECT failures do not leave the function, so this line is still reached when a case above
  // fails. Turning them into ASSERT would skip it.
  services::TCorvalisWS::DeltaLimits = saved;
}

TEST_F(RestSurfaceTest, AuthenticationFailures) {
  const auto none = Send("GET", "/datasnap/rest/TCorvalisWS/ReverseString/x");
  EXPECT_EQ(none.StatusCode, 401);
  EXPECT_EQ(Header(none, "WWW-Authenticate"), "Basic realm=\"REST\"");
  EXPECT_EQ(Header(none, "Pragma"), "");
  const std::pair<std::string, int> cases[] = {
      {BasicAuthorization("desenv", "wrong"), 403},
      {BasicAuthorization("Admin", "admin-pw"), 403},
      {BasicAuthorization("", "admin-pw"), 401},
      {"Basic %%%", 401},
      {"Bearer abc", 401},
  };
  // Credentials that can be read but do not match get 403; a header that yields no user name,
  // whether empty, undecodable or of another scheme, gets 401 like a missing one. "Admin" fails
  // because user names are case-sensitive, unlike the path.
  for (const auto& [header, status] : cases) {
    const auto response = Send("GET", "/datasnap/rest/TCorvalisWS/ReverseString/x", {{"Authorization", header}});
    EXPECT_EQ(response.StatusCode, status) << header;
    EXPECT_EQ(Header(response, "Pragma"), "") << header;
  }
  EXPECT_EQ(FContainer.SessionManager.Count(), 0u);  // failed sessions are discarded
}

// Replies name or answer for a session: no cache keeps them, whatever the outcome.
TEST_F(RestSurfaceTest, RepliesAreNeverStored) {
  // Opened first because two of the replies below name its session.
  const auto opened = As("admin", "GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab");
  // Mixes outcomes on purpose: a new session, a resumed one, missing credentials, an unknown
  // method, a path outside the context, and CloseSession without its slash, which is handled as a
  // call and not as a close.
  const http::TWebResponse replies[] = {
      opened,
      Send("GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab", {{"Pragma", "dssession=" + SessionOf(opened)}}),
      Send("GET", "/datasnap/rest/TCorvalisWS/ReverseString/x"),
      As("admin", "GET", "/datasnap/rest/TCorvalisWS/NoSuchMethod"),
      Send("GET", "/datasnapx"),
      Send("GET", "/datasnap/rest/CloseSession", {{"Pragma", "dssession=" + SessionOf(opened)}}),
  };
  for (const auto& reply : replies) EXPECT_EQ(Header(reply, "Cache-Control"), "no-store") << reply.StatusCode;
}

TEST_F(RestSurfaceTest, SessionsTravelInQueryOrPragma) {
  const auto opened = As("desenv", "GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab");
  ASSERT_EQ(opened.StatusCode, 200);
  const std::string id = SessionOf(opened);
  EXPECT_EQ(id.size(), 32u);
  // A prefix match, since the number is a remaining time and varies: both 1199000 and 1200000
  // pass.
  EXPECT_TRUE(Header(opened, "Pragma").starts_with("dssession=" + id + ",dssessionexpires=1"));

  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ways = {
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab?SESSIONID=" + id, {}},
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab?sid=" + id, {}},
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab?Sid=" + id, {}},
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab", {{"Pragma", "dssession=" + id}}},
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab", {{"Pragma", "dssession=" + id + ",dssessionexpires=1199000"}}},
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab", {{"Pragma", "no-cache, dssession=" + id}}},
      // Repeated lines of a list header are one list.
      {"/datasnap/rest/TCorvalisWS/ReverseString/ab", {{"Pragma", "no-cache"}, {"Pragma", "dssession=" + id}}},
  };
  // None of these requests carries credentials, so a 200 can come only from the session; without
  // one the same call gives 401.
  for (const auto& [target, headers] : ways) {
    const auto response = Send("GET", target, headers);
    EXPECT_EQ(response.StatusCode, 200) << target;
    // The reply names the same id, so the session was resumed and not replaced.
    EXPECT_EQ(SessionOf(response), id) << target;
  }
  // The session keeps the role it was opened with, and a failed call leaves it open.
  EXPECT_EQ(Send("GET", "/datasnap/rest/TCorvalisWS/EchoString/x?sid=" + id).StatusCode, 403);
  // Follows the refused EchoString call, to show that a 403 on one method does not end the
  // session.
  EXPECT_EQ(Send("GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab?sid=" + id).StatusCode, 200);
  // Still one session after nine further requests: none of them opened another.
  EXPECT_EQ(FContainer.SessionManager.Count(), 1u);
}

TEST_F(RestSurfaceTest, EndedSessionsGetTheExpiredReplyEvenWithCredentials) {
  // Two sessions that end in different ways: this one through its own CloseSession request, the
  // other through TerminateAllSessions.
  const std::string id = SessionOf(As("admin", "GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab"));
  const std::string other = SessionOf(As("admin", "GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab"));
  EXPECT_EQ(Send("GET", "/datasnap/rest/CloseSession/?sid=" + id).StatusCode, 200);
  // Must come after both sessions are opened and the first is closed, so that "other" is still
  // live when it is ended here.
  FContainer.SessionManager.TerminateAllSessions();  // what Stop does

  // Besides the two ended ids, one that was not issued and one of 70000 characters; the reply is
  // the same for all four, so a caller cannot tell an expired id from an unknown one.
  for (const auto& named : {id, other, std::string("0000"), std::string(70000, 'F')}) {
    // The credentials are valid, so the 403 shows that a named session is decided first, with no
    // fall back to opening a new one.
    const auto response =
        Send("GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab",
             {{"Pragma", "dssession=" + named}, {"Authorization", BasicAuthorization("admin", "admin-pw")}});
    EXPECT_EQ(response.StatusCode, 403);
    EXPECT_EQ(response.ReasonPhrase, "Session has expired");
    EXPECT_EQ(
        response.Body,
        R"({"SessionExpired":"The specified session has expired due to inactivity or was an invalid Session ID"})");
  }
  // Without a session id the same credentials open a new one.
  EXPECT_EQ(As("admin", "GET", "/datasnap/rest/TCorvalisWS/ReverseString/ab").StatusCode, 200);
}

TEST_F(RestSurfaceTest, JSONRepliesAreLabelledAsJSON) {
  // The segment decodes to "<script>" and is echoed with its angle brackets unescaped. The JSON
  // content type together with nosniff is what tells a browser not to treat such a reply as HTML.
  const auto response = As("admin", "GET", "/datasnap/rest/TCorvalisWS/EchoString/%3Cscript%3E");
  EXPECT_EQ(response.ContentType, "application/json");
  EXPECT_EQ(Header(response, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.Body, R"({"result":["<script>"]})");
}

}  // namespace
}  // namespace corvalis::server

namespace corvalis::server {
namespace {

// A session store that cannot be reached.
class TUnreachableStore : public rpc::ISessionStore {
public:
  // These overrides need no return statement, although some have a result type, because Fail is
  // declared noreturn and throws.
  void Add(const std::shared_ptr<rpc::TDSSession>&, Clock::time_point) override { Fail(); }
  std::shared_ptr<rpc::TDSSession> Touch(const rpc::TSessionId&, Clock::time_point) override { Fail(); }
  std::int64_t MillisecondsLeft(const rpc::TDSSession&, Clock::time_point) const override { Fail(); }
  void Close(const rpc::TSessionId&) override { Fail(); }
  // The one override that does not throw: ending the sessions is a no-op here.
  void EndAll() override {}
  std::size_t Count() const override { Fail(); }

private:
  // The dispatcher is expected to turn this exception type into a 503; its text, "connection
  // refused", must not show up in the reply, as the exact body comparison below makes sure.
  [[noreturn]] static void Fail() { throw rpc::ESessionStoreUnavailable("connection refused"); }
};

// Covers the four ways in which a request touches the store: resuming by header, resuming by
// query, opening and closing. Each must end in 503; a 200 would mean that a call ran without a
// session.
TEST(RestSurfaceStoreDown, CallsThatNeedASessionAreRefusedWithAClearErrorNeverLetThrough) {
  TRemoteAccounts accounts = testing::DefaultAccounts();
  TServerContainer1 container{accounts};
  // Takes the place of the container's own session manager, which this dispatcher does not use. It
  // is declared before the dispatcher because the dispatcher keeps its address.
  rpc::TDSSessionManager sessions(std::make_unique<TUnreachableStore>());
  rpc::TDSRESTWebDispatcher dispatcher{&container.MethodServer(), &container.AuthenticationManager(), &sessions};
  // As long as an issued id, 32 characters, so the request is not refused for its length before
  // the store is asked.
  const std::string id(32, 'A');
  const struct {
    const char* Name;
    std::string Target;
    std::vector<std::pair<std::string, std::string>> Headers;
  } cases[] = {
      {"named session", "/datasnap/rest/TCorvalisWS/ReverseString/abc", {{"Pragma", "dssession=" + id}}},
      {"session in the query", "/datasnap/rest/TCorvalisWS/ReverseString/abc?sid=" + id, {}},
      {"opening a session",
       "/datasnap/rest/TCorvalisWS/ReverseString/abc",
       {{"Authorization", BasicAuthorization("admin", "admin-pw")}}},
      {"closing a session", "/datasnap/rest/CloseSession/", {{"Pragma", "dssession=" + id}}},
  };
  for (const auto& c : cases) {
    const auto request = corvalis::testing::WebRequest("GET", c.Target, c.Headers);
    http::TWebResponse response;
    dispatcher.DispatchRequest(request, response);
    EXPECT_EQ(response.StatusCode, 503) << c.Name;
    EXPECT_EQ(response.Body, R"({"error":"The session store is unavailable. Please try again later"})") << c.Name;
    EXPECT_TRUE(std::none_of(response.Headers.begin(), response.Headers.end(), [](const auto& header) {
      return header.first == "Pragma";
    })) << c.Name;
  }
}

}  // namespace
}  // namespace corvalis::server
