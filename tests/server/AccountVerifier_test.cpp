#include "server/AccountVerifier.h"

#include <gtest/gtest.h>

#include "Accounts.h"
#include "server/ServerContainerUnit1.h"

namespace corvalis::server {
namespace {

TEST(AccountVerifier, FirstExactMatchGivesItsRole) {
  auto accounts = testing::DefaultAccounts();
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

TEST(ServerContainer, StartsItsMethodServerWithThePublishedMethods) {
  const auto accounts = testing::DefaultAccounts();
  TServerContainer1 container(accounts);
  EXPECT_TRUE(container.DSServer1.Started());
  EXPECT_EQ(container.DSServer1.FindMethod("tcorvalisws.echostring"),
            container.DSServer1.FindMethod("TCorvalisWS.EchoString"));
}

}  // namespace
}  // namespace corvalis::server
