#pragma once
// The one reader of the configuration file's tables: each key checked against the schema
// (ConfigSchema.h) — declared, of its type, within its bounds — and paths resolved against the
// file. Every problem is an EConfigurationError "FILE: KEY: problem".
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "host/ConfigSchema.h"

namespace corvalis::host {

// "FILE: KEY: problem": the form of every problem with the configuration, thrown or listed.
std::string ProblemLine(const std::filesystem::path& file, const std::string& key, const std::string& problem);

// Throws EConfigurationError with the ProblemLine.
[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& key, const std::string& problem);

// `path` as the file names it: a relative one is taken from the file's folder.
std::filesystem::path ResolvedPath(const std::filesystem::path& file, const std::filesystem::path& path);

// `node` as `declared`'s type takes it (a Path resolved); anything else fails naming `key`.
TConfigValue ReadValue(const TConfigKey& declared, const toml::node& node, const std::filesystem::path& file,
                       const std::string& key);

// The section's table in the file; null when it has none (a Required section then fails with
// "missing table [Name]"); anything but a table fails with "expected a table [Name]".
const toml::table* SectionTable(const toml::table& root, const TConfigSection& section,
                                const std::filesystem::path& file);

// Each key of `table` is checked against `section` (an undeclared one is an "unknown key") and
// handed to `take` with its value; an EConfigValueError from `take` is that key's problem. Then
// a required key that is absent fails. `where` names the table in messages: "Limits",
// "RemoteAccounts[2]". With `problems`, each key's problem goes there and the next key is read:
// one run finds them all.
using TTakeValue = std::function<void(const TConfigKey&, const TConfigValue&)>;
void ReadTable(const toml::table& table, const TConfigSection& section, const std::string& where,
               const std::filesystem::path& file, const TTakeValue& take, std::vector<std::string>* problems = nullptr);

// The section's table, when the file has it, read into `configuration` by each key's Set.
void ReadSection(const toml::table& root, const TConfigSection& section, const std::filesystem::path& file,
                 TConfiguration& configuration, std::vector<std::string>* problems = nullptr);

}  // namespace corvalis::host
