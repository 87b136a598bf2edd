// --print-config and corvalis-ws.toml(5), both from the schema.
#include "host/ConfigPrint.h"

#include <gtest/gtest.h>

#include "host/ConfigManual.h"
#include "platform/rpc/PasswordHash.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

// Writes a file holding two secrets, a database password and an account's hash, prints the loaded
// configuration and searches the text: for chosen fragments first, then for the absence of both
// secrets, then for a line per key of the schema. KeepAlive and ShutdownTimeout are not in the
// file, so their lines must come from the defaults.
TEST(ConfigPrint, EveryKeyWithItsValueOrDefaultAndNoSecret) {
  corvalis::testing::TempFolder folder;
  const std::string hash = rpc::HashPassword("pw");
  const auto file = folder.Write("c.toml",
                                 "[Database]\nDriverID = \"PG\"\nDatabase = \"x\"\nPassword = \"db-s3cret\"\n"
                                 "[Limits]\nMaxConnections = 7\n[HTTP]\nTrustedProxies = [\"10.0.0.0/8\"]\n"
                                 "[[RemoteAccounts]]\nUser = \"a\\\"b\"\nRole = \"admin\"\nPassword = \"" +
                                     hash + "\"\n");
  const std::string text = PrintConfiguration(LoadConfiguration(file));
  for (const std::string line :
       {"[Database]\nDriverID = \"PG\"\nDatabase = \"x\"\nUser_Name = \"corvalis_ws\"\nPassword = \"********\"\n",
        "\n# Server is not set\n", "\nMaxConnections = 7\n", "\nKeepAlive = false\n",
        "\nTrustedProxies = [\"10.0.0.0/8\"]\n", "\nShutdownTimeout = 30\n", "# [HTTPS] is not set",
        "[[RemoteAccounts]]\nUser = \"a\\\"b\"\nRole = \"admin\"\nPassword = \"********\"\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  EXPECT_EQ(text.find("db-s3cret"), std::string::npos);
  EXPECT_EQ(text.find(hash), std::string::npos);
  for (const auto& section : ConfigSchema()) {
    // The file has no [HTTPS] table, which prints as the one line "# [HTTPS] is not set", so its
    // keys have no lines to find.
    if (section.List || section.Name == "HTTPS" || section.Name == "Sessions") continue;
    for (const auto& key : section.Keys) {
      // The leading line break ties the match to the start of a line; without it "Name = " would
      // also be found inside "User_Name = ".
      std::string set = "\n", unset = "\n# ";
      set.append(key.Name).append(" = ");
      unset.append(key.Name).append(" is not set\n");
      EXPECT_TRUE(text.find(set) != std::string::npos || text.find(unset) != std::string::npos) << key.Name;
    }
  }
}

TEST(ConfigManual, EveryKeyOfTheSchemaIsOnThePage) {
  const std::string page = ConfigManualPage();
  EXPECT_TRUE(page.starts_with(".TH CORVALIS\\-WS.TOML 5 "));
  for (const auto& section : ConfigSchema()) {
    std::string header(section.Name);
    // The opening brackets are left out of the search: "Limits]" for a table, "RemoteAccounts]]"
    // for a list.
    header.append(section.List ? "]]\n" : "]\n");
    EXPECT_NE(page.find(header), std::string::npos) << section.Name;
    for (const auto& key : section.Keys) {
      std::string line = ".B ";
      line.append(key.Name).append("\n");  // no key has a hyphen to escape
      EXPECT_NE(page.find(line), std::string::npos) << key.Name;
    }
  }
  EXPECT_NE(page.find(".B MaxConnections\nOpen connections.\n.br\nType: integer, 1 to 1000000; default: "),
            std::string::npos);
}

}  // namespace
}  // namespace corvalis::host
