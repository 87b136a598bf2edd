// The schema against the README's tables of keys, and the restart notices a reload derives from it.
#include "host/ConfigSchema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

struct TDocumented {
  // Holds commented-out keys as well, so a key shown only as "# Key = ..." counts as documented.
  std::map<std::string, std::set<std::string>> Keys;  // by section
  // The value of a key's first line that is not commented out, as written: what the README
  // shows as its default.
  std::map<std::string, std::string> Shown;  // by "Section.Key"
};

// The README's ```toml blocks: a line [Section] or [[Section]] opens a section, and a line
// "Key = ..." or "# Key = ..." names a key of it.
TDocumented ReadmeKeys() {
  std::ifstream in(std::filesystem::path(CORVALIS_SOURCE_DIR) / "README.md");
  EXPECT_TRUE(in) << "README.md not found";
  // Takes one or two opening brackets, so [HTTP] and [[RemoteAccounts]] both give the bare name. A
  // header that is itself commented out does not match, and the keys under it would be counted to
  // the section before it.
  static const std::regex header(R"(^\s*\[\[?([A-Za-z]+)\]\]?)");
  // Group 1 is the comment sign or empty, group 2 the key, group 3 the value up to the next "#".
  // From "MaxSessions = 14  # text" the value is "14" and two spaces, which the loop below trims.
  static const std::regex key(R"(^\s*(#?)\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([^#]*))");
  TDocumented documented;
  bool toml = false;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (line.starts_with("```")) {
      // A fence other than "```toml" ends the block, or opens one that is skipped. Clearing the
      // section means that keys in the next block count only after a header of their own.
      toml = line == "```toml";
      section.clear();
    } else if (!toml) {
      continue;
    } else if (std::regex_search(line, match, header)) {
      section = match[1];
    } else if (!section.empty() && std::regex_search(line, match, key)) {
      documented.Keys[section].insert(match[2]);
      std::string value = match[3];
      while (!value.empty() && value.back() == ' ') value.pop_back();
      // try_emplace keeps the first value seen, so a later example that sets the same key
      // differently does not replace the shown default.
      if (match[1].length() == 0) documented.Shown.try_emplace(section + "." + match[2].str(), value);
    }
  }
  return documented;
}

// A default as TOML writes it; empty for none (an empty text means "not set" too).
std::string TomlText(const TConfigValue& value) {
  // A value of another type than these three, or an empty text, falls through to the empty result,
  // which the test of defaults takes as nothing to compare.
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&value); text && !text->empty()) return "\"" + *text + "\"";
  return {};
}

// Checks both directions, from the README to the schema and back, so a key added, renamed or
// removed on one side alone fails here. The ASSERT on the section is needed because FindKey
// dereferences the pointer.
TEST(ConfigSchema, TheReadmeDocumentsEveryDeclaredKeyAndNoOther) {
  const TDocumented documented = ReadmeKeys();
  for (const auto& [section, keys] : documented.Keys) {
    const TConfigSection* declared = FindSection(section);
    ASSERT_NE(declared, nullptr) << "[" << section << "] is documented but not declared";
    for (const auto& key : keys)
      EXPECT_NE(FindKey(*declared, key), nullptr) << section << "." << key << " is documented but not declared";
  }
  for (const auto& section : ConfigSchema()) {
    const std::string name(section.Name);
    EXPECT_TRUE(documented.Keys.contains(name)) << "[" << name << "] is declared but not documented";
    for (const auto& key : section.Keys)
      EXPECT_TRUE(documented.Keys.contains(name) && documented.Keys.at(name).contains(std::string(key.Name)))
          << name << "." << key.Name << " is declared but not documented";
  }
}

TEST(ConfigSchema, TheDefaultsTheReadmeShowsAreTheDefaults) {
  const TDocumented documented = ReadmeKeys();
  for (const auto& section : ConfigSchema())
    for (const auto& key : section.Keys) {
      const std::string name = std::string(section.Name) + "." + std::string(key.Name);
      const std::string byDefault = TomlText(DefaultValue(key));
      const auto shown = documented.Shown.find(name);
      // A key without a default, or one the README shows only commented out, is passed over. The
      // others are compared as text, so the README must write the value just as TomlText does,
      // quotes included.
      if (byDefault.empty() || shown == documented.Shown.end()) continue;
      EXPECT_EQ(shown->second, byDefault) << name;
    }
}

// Each case loads a second file and compares it with the first. The expected lists are compared in
// order, so they follow the schema and not the file: the last case writes ReplyCacheMiB before
// MaxSessions, yet expects it last.
TEST(ConfigSchema, AReloadNamesWhatNeedsARestartOnceInTheSchemasOrder) {
  corvalis::testing::TempFolder folder;
  const std::string database = "[Database]\nDatabase = \"x.db\"\n";
  const std::string https = "[HTTPS]\nPort = 8443\nCertificate = \"c.pem\"\nPrivateKey = \"k.pem\"\n";
  const auto was = LoadConfiguration(folder.Write("was.toml", database + https));
  // Two changed keys can share one notice: DeltaMaxRows and DeltaMaxTables give a single
  // "Limits.DeltaMax*". Dropping the whole [HTTPS] table gives the section's name, while changing
  // only its port gives "HTTPS.Port".
  const struct {
    const char* Name;
    std::string Text;
    std::vector<std::string> Expected;
  } cases[] = {
      {"nothing changed", database + https, {}},
      {"only what a reload applies",
       database + https + "[Limits]\nMaxConnections = 5\n[HTTP]\nKeepAlive = true\n[Service]\nShutdownTimeout = 1\n",
       {}},
      {"the delta limits, named once",
       database + https + "[Limits]\nDeltaMaxRows = 5\nDeltaMaxTables = 3\n",
       {"Limits.DeltaMax*"}},
      {"no HTTPS", database, {"HTTPS"}},
      {"several, in order",
       "[Database]\nDatabase = \"y.db\"\n[HTTP]\nEnabled = false\n[HTTPS]\nPort = 9443\nCertificate = \"c.pem\"\n"
       "PrivateKey = \"k.pem\"\n[Web]\nFolder = \"www\"\n[Limits]\nReplyCacheMiB = 1\nMaxSessions = 3\n"
       "ListenBacklog = 3\nPasswordFailuresPerAccount = 1\nPasswordFailureRefillSeconds = 1\n",
       {"Database", "HTTP.Enabled", "HTTPS.Port", "Web.Folder", "Limits.ListenBacklog", "Limits.MaxSessions",
        "Limits.PasswordFailureRefillSeconds", "Limits.PasswordFailuresPerAccount", "Limits.ReplyCache*"}},
  };
  // Both files lie in the same folder, so a relative path such as "x.db" resolves alike in both
  // and does not count as a change.
  for (const auto& c : cases)
    EXPECT_EQ(ChangedNeedingRestart(was, LoadConfiguration(folder.Write("next.toml", c.Text))), c.Expected) << c.Name;
}

TEST(ConfigSchema, AReloadKeepsTheRunningValueOfWhatNeedsARestart) {
  corvalis::testing::TempFolder folder;
  const std::string database = "[Database]\nDatabase = \"x.db\"\n";
  const auto running = LoadConfiguration(folder.Write("was.toml", database + "[Limits]\nListenBacklog = 7\n"));
  auto next = LoadConfiguration(
      folder.Write("next.toml", database + "[Limits]\nListenBacklog = 3\nPasswordCheckThreads = 2\nMaxConnections = 5\n"
                                           "[HTTP]\nKeepAlive = true\n"));
  // Changes next in place: what needs a restart is taken back from running, the rest stays as
  // newly read. ListenBacklog thus returns from 3 to 7, while MaxConnections stays 5.
  KeepWhatNeedsARestart(running, next);
  EXPECT_EQ(next.Listener.ListenBacklog, 7);
  // The first file does not set PasswordCheckThreads, so the value kept is the running default and
  // not the 2 just read.
  EXPECT_EQ(next.Listener.CheckThreads, running.Listener.CheckThreads);
  EXPECT_EQ(next.Listener.MaxConnections, 5u);
  EXPECT_TRUE(next.Listener.KeepAlive);
}

}  // namespace
}  // namespace corvalis::host
