/*
 * Checks how a user name and password are turned into a role, how accepted credentials are
 * remembered, and what replacing the account list does to both. The container tests follow a
 * replacement through to authorization, where the roles a caller brings along no longer count once
 * the current list says otherwise. They also check that the method server is started and finds a
 * method whatever the letter case.
 */
#include "server/AccountVerifier.h"

#include <gtest/gtest.h>

#include "Accounts.h"
#include "server/ServerContainerUnit1.h"

namespace corvalis::server {
namespace {

TEST(AccountVerifier, FirstExactMatchGivesItsRole) {
  auto accounts = testing::DefaultAccounts();
  // Two accounts now share the name admin, so the name alone does not settle the role: the
  // password decides which of them matches.
  accounts.push_back({"admin", "shadow", rpc::ParsePasswordHash(rpc::HashPassword("other", 1000))});
  accounts.push_back({"nopassword", "admin", std::nullopt});
  const TAccountVerifier verifier(accounts);
  struct Case {
    const char* User;
    const char* Password;
    std::optional<std::string> Role;
  } cases[] = {
      {"admin", "admin-pw", "admin"},
      {"admin", "other", "shadow"},       // a later account with the same name still counts
      {"desenv", "desenv:pw", "desenv"},  // a password may hold ":"
      {"CorvalisDesktopApplication", "app-pw", "application"},
      {"Admin", "admin-pw", std::nullopt},  // user names are case-sensitive
      {"admin", "Admin-pw", std::nullopt},  // and so are passwords
      {"admin", "", std::nullopt},
      {"nopassword", "", std::nullopt},  // no password admits nobody
      {"nobody", "admin-pw", std::nullopt},
  };
  for (int round = 0; round < 2; ++round)  // the second round comes from memory
    for (const auto& c : cases) EXPECT_EQ(verifier.Verify(c.User, c.Password), c.Role) << c.User << " round " << round;
}

TEST(AccountVerifier, AReplacedListIsCheckedAtOnceAndNothingRememberedOutlivesIt) {
  TAccountVerifier verifier(testing::DefaultAccounts());
  ASSERT_EQ(verifier.Verify("admin", "admin-pw"), "admin");  // now remembered
  TRemoteAccounts replaced = {{"admin", "desenv", rpc::ParsePasswordHash(rpc::HashPassword("new-pw", 1000))},
                              {"ops", "admin", rpc::ParsePasswordHash(rpc::HashPassword("ops-pw", 1000))},
                              {"ops", "application", std::nullopt}};
  verifier.Replace(replaced);
  // Recall answers from remembered credentials, so nullopt here shows that Replace emptied the
  // memory, and not merely that the new list refuses the old password.
  EXPECT_EQ(verifier.Recall("admin", "admin-pw"), std::nullopt);
  EXPECT_EQ(verifier.Verify("admin", "admin-pw"), std::nullopt);  // the old password is gone
  EXPECT_EQ(verifier.Verify("admin", "new-pw"), "desenv");
  EXPECT_EQ(verifier.Verify("desenv", "desenv:pw"), std::nullopt);
  EXPECT_EQ(verifier.RolesOf("admin"), std::vector<std::string>{"desenv"});
  EXPECT_EQ(verifier.RolesOf("ops"), std::vector<std::string>{"admin"});  // one without password admits nobody
  EXPECT_EQ(verifier.RolesOf("desenv"), std::vector<std::string>{});
}

// A session follows the accounts as they are at its call: its role changed, or its account gone.
TEST(ServerContainer, AuthorizationFollowsTheAccountsOfTheMoment) {
  TServerContainer1 container(testing::DefaultAccounts());
  const rpc::TRoleAuth adminOnly{{"admin"}, {}};
  const std::vector<std::string> admin{"admin"};
  const auto& manager = container.AuthenticationManager();
  EXPECT_TRUE(manager.Authorize("TCorvalisWS.EchoString", "admin", admin, adminOnly));
  container.ReplaceAccounts({{"admin", "desenv", rpc::ParsePasswordHash(rpc::HashPassword("pw", 1000))}});
  // The caller still brings the role admin, but the account now holds only desenv, so a method
  // reserved for admin is refused.
  EXPECT_FALSE(manager.Authorize("TCorvalisWS.EchoString", "admin", admin, adminOnly));
  // With no role demanded, it is enough that the account is still in the list.
  EXPECT_TRUE(manager.Authorize("TCorvalisWS.ReverseString", "admin", admin, {}));
  container.ReplaceAccounts({{"other", "admin", rpc::ParsePasswordHash(rpc::HashPassword("pw", 1000))}});
  // Another account now has the role admin, but the name admin is gone, so even a method that
  // demands no role is refused.
  EXPECT_FALSE(manager.Authorize("TCorvalisWS.ReverseString", "admin", admin, {}));
}

TEST(ServerContainer, StartsItsMethodServerWithThePublishedMethods) {
  const auto accounts = testing::DefaultAccounts();
  TServerContainer1 container(accounts);
  EXPECT_TRUE(container.MethodServer().Started());
  // Both spellings must give the same method entry, not just two entries that look alike.
  EXPECT_EQ(container.MethodServer().FindMethod("tcorvalisws.echostring"),
            container.MethodServer().FindMethod("TCorvalisWS.EchoString"));
}

}  // namespace
}  // namespace corvalis::server
