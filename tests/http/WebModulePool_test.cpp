/*
 * Checks the life of web modules in their pool and the way one module picks who answers a request.
 * The pool makes instances through a factory, lends them out as leases and takes each back when
 * its lease ends, up to a fixed limit. A module tries its actions and components in order and
 * turns an exception from them into an error page.
 */
#include "platform/http/WebModulePool.h"

#include <gtest/gtest.h>

namespace corvalis::http {
namespace {

class CountingModule : public TWebModule {};

TEST(TWebModulePool, ReusesIdleInstancesAndRefusesPastTheLimit) {
  int made = 0;
  TWebModulePool pool(
      [&] {
        ++made;
        return std::make_unique<CountingModule>();
      },
      2);
  // Kept only to compare addresses: the same address after the first lease has ended shows that
  // the pool kept the instance and did not build a new one.
  TWebModule* first = nullptr;
  {
    auto a = pool.Acquire();
    first = &*a;
  }
  EXPECT_EQ(&*pool.Acquire(), first);  // the idle one comes back
  EXPECT_EQ(made, 1);

  auto a = pool.Acquire();
  auto b = pool.Acquire();
  EXPECT_EQ(pool.InUse(), 2u);
  try {
    // Both places are leased here, so the call throws at once and does not wait for one to come
    // back.
    pool.Acquire();
    FAIL() << "third instance handed out";
  } catch (const EPoolExhausted& e) {
    EXPECT_STREQ(e.what(), "Maximum number of concurrent connections exceeded.  Please try again later");
  }
  { auto done = std::move(b); }
  // Moving b into a local of the inner block ended that lease at its closing brace, while a is
  // still held.
  EXPECT_NO_THROW(pool.Acquire());  // a slot is free again
  EXPECT_EQ(pool.Created(), 2u);    // never more than the limit
}

// With a limit of 1, a slot kept by the failed creation would make the second Acquire throw
// EPoolExhausted.
TEST(TWebModulePool, AFailingCreationFreesItsSlot) {
  bool fail = true;
  TWebModulePool pool(
      [&]() -> std::unique_ptr<TWebModule> {
        if (fail) throw std::runtime_error("creation failed");
        return std::make_unique<CountingModule>();
      },
      1);
  EXPECT_THROW(pool.Acquire(), std::runtime_error);
  EXPECT_EQ(pool.InUse(), 0u);
  fail = false;
  EXPECT_NO_THROW(pool.Acquire());
}

// The dispatch order: enabled matching actions, then components, then the default action.
class OrderModule : public TWebModule {
public:
  OrderModule() {
    auto answer = [](std::string text) {
      return [text](const TWebRequest&, TWebResponse& response) { response.Body = text; };
    };
    FActions = {{"A", "/a", true, false, answer("action a")},
                {"Off", "/off", false, false, answer("disabled")},
                {"Default", "/", true, true, answer("default")}};
    FDispatchers = {
        {"comp*",
         [](const TWebRequest&, TWebResponse& response) {
           response.Body = "component";
           return true;
         }},
        {"/*",
         [](const TWebRequest& request, TWebResponse& response) {
           if (request.PathInfo != "/file.txt") return false;
           response.Body = "file";
           return true;
         }},
        {"/boom", [](const TWebRequest&, TWebResponse&) -> bool { throw std::runtime_error("<b>bad</b>"); }}};
  }
};

TEST(TWebModule, DispatchOrder) {
  // Paths match without regard to case ("/A"), a disabled action is skipped even on its exact path
  // ("/off"), and "comp*" matches "/component" without a leading slash.
  const std::pair<const char*, const char*> cases[] = {
      {"/a", "action a"},  {"/A", "action a"},          {"/", "default"},      {"", "default"},
      {"/off", "default"}, {"/component", "component"}, {"/file.txt", "file"}, {"/other", "default"},
  };
  OrderModule module;
  for (const auto& [path, expected] : cases) {
    TWebRequest request;
    request.PathInfo = path;
    TWebResponse response;
    module.HandleRequest(request, response);
    EXPECT_EQ(response.Body, expected) << path;
  }
}

TEST(TWebModule, AFailureBecomesTheEscapedErrorPage) {
  OrderModule module;
  TWebRequest request;
  request.PathInfo = "/boom";
  TWebResponse response;
  // Set before the failure, so that the empty headers at the end show that the error page drops
  // what the reply already carried.
  response.SetHeader("X-Stale", "1");
  // "/boom" is matched by "/*" first, which declines, so the throwing component answers.
  module.HandleRequest(request, response);
  EXPECT_EQ(response.StatusCode, 500);
  EXPECT_NE(response.Body.find("Internal Application Error"), std::string::npos);
  EXPECT_NE(response.Body.find("&lt;b&gt;bad&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(response.Body.find("<i>/boom</i>"), std::string::npos);
  EXPECT_TRUE(response.Headers.empty());
}

}  // namespace
}  // namespace corvalis::http
