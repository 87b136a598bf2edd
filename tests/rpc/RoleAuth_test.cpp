/*
 * Pins down who may call a method: how authorized and denied roles are weighed against a session's
 * roles, how a Basic header splits into user and password, and what the manager's handler sees.
 * The first two run case tables through free functions; the last drives a manager with a recording
 * handler.
 */
#include "platform/rpc/RoleAuth.h"

#include <gtest/gtest.h>

#include "platform/rpc/AuthenticationManager.h"

namespace corvalis::rpc {
namespace {

// Two empty lists let everyone through; once either names a role, a session needs an authorized
// role and no denied one. So {"application", "admin"} fails when application is denied, though it
// holds the authorized admin.
TEST(RoleAuth, ComparisonInOrder) {
  struct Case {
    const char* Authorized;
    const char* Denied;
    std::vector<std::string> Roles;
    bool Allowed;
  } cases[] = {
      {"", "", {}, true},  // no restriction
      {"", "", {"x"}, true},
      {"admin", "", {}, false},  // no session role
      {"admin", "", {"admin"}, true},
      {"Admin", "", {"admin"}, true},  // case ignored
      {"admin, desenv", "", {"DESENV"}, true},
      {"admin", "", {"application"}, false},
      {"admin", "admin", {"admin"}, false},  // denied wins
      {"", "application", {"application"}, false},
      {"", "application", {"admin"}, false},  // only denied roles listed: nothing authorizes
      {"admin", "application", {"application", "admin"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RolesAllow(RoleAuth(c.Authorized, c.Denied), c.Roles), c.Allowed)
        << c.Authorized << " / " << c.Denied << " / " << ::testing::PrintToString(c.Roles);
}

TEST(BasicCredentials, ParsingRules) {
  // The decoded text splits at its first colon. An unusable header gives two empty strings, not an
  // error, and an empty user name counts as unusable, so ":secret" loses its password too.
  struct Case {
    std::string Header;
    std::string User;
    std::string Password;
  } cases[] = {
      {"Basic YWRtaW46c2VjcmV0", "admin", "secret"},
      {"Basic   YWRtaW46c2VjcmV0  ", "admin", "secret"},  // trimmed
      {"Basic YWRtaW46YTpiOmM=", "admin", "a:b:c"},       // password keeps its colons
      {"Basic YWRtaW46", "admin", ""},
      {"Basic OnNlY3JldA==", "", ""},      // ":secret": empty user name
      {"Basic YWRtaW4=", "", ""},          // no colon
      {"basic YWRtaW46c2VjcmV0", "", ""},  // scheme case matters
      {"Bearer YWRtaW46c2VjcmV0", "", ""},
      {"Basic !!!not-base64!!!", "", ""},
      {"Basic w6c6w6c=", "\xC3\xA7", "\xC3\xA7"},  // UTF-8 text
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto credentials = ParseBasicCredentials(c.Header);
    EXPECT_EQ(credentials.User, c.User) << c.Header;
    EXPECT_EQ(credentials.Password, c.Password) << c.Header;
  }
}

TEST(AuthenticationManager, AuthorizeRunsTheHandlerWithTheOutcome) {
  TDSAuthenticationManager manager;
  std::vector<bool> seen;
  // valid arrives holding the verdict from the roles; this handler leaves it unchanged, so
  // Authorize returns that verdict.
  manager.OnUserAuthorize = [&](const TDSAuthorizeEventObject& event, bool& valid) {
    EXPECT_EQ(event.MethodAlias, "C.M");
    EXPECT_EQ(event.UserName, "u");
    seen.push_back(valid);
  };
  EXPECT_TRUE(manager.Authorize("C.M", "u", {"admin"}, RoleAuth("admin")));
  EXPECT_FALSE(manager.Authorize("C.M", "u", {"desenv"}, RoleAuth("admin")));
  // The refused call is recorded too: the handler runs on either outcome.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(NotAuthorizedMessage("desenv"), "desenv is not authorized to perform the requested action.");
}

}  // namespace
}  // namespace corvalis::rpc
