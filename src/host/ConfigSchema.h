#pragma once
// The configuration's schema: every section and every key declared once, with its type, its
// bounds, when a change takes effect and one line of description. The reader (ConfigReader.h)
// checks a file against it, a reload names from it what needs a restart, and a test holds the
// README's tables of keys to it. A key's default is what the setting it fills holds when nothing
// is read (Get on a default TConfiguration, Default for the database keys), so it is stated once.
//
// Adding a key: one entry in its section's table in ConfigSchema.cpp (a Set where it lands, a Get
// when it needs a restart), and its line in the README's table of that section.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/Configuration.h"

namespace corvalis::host {

enum class TValueType {
  Integer,     // a TOML integer within Min to Max
  Boolean,     // true or false
  String,      // any TOML string
  Text,        // a non-empty TOML string
  Path,        // a non-empty TOML string naming a file or folder; relative to the configuration file
  Scalar,      // a TOML string, integer or boolean, kept as text (the database settings)
  StringList,  // an array of TOML strings
};

// A value as read (a Path already resolved) or as a configuration holds it; monostate: none.
using TConfigValue = std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>>;

// A value of the right type that a key's Set refuses; the reader reports what() as the key's problem.
class EConfigValueError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TTakesEffect { OnReload, AfterRestart };

struct TConfigKey {
  std::string_view Name;
  TValueType Type;
  std::string_view Description;  // one line
  TTakesEffect Effect = TTakesEffect::OnReload;
  std::int64_t Min = 0;  // Integer only
  std::int64_t Max = 0;
  // The problem a value of the wrong type is told (for an Integer with it, one out of range
  // too); empty: the type's own ("expected an integer", ...).
  std::string_view Expected = {};
  // Non-empty: the key is required in its table, and this is the problem when it is absent.
  std::string_view Missing = {};
  // The name a restart notice gives when the key changed; empty: "Section.Name". Keys that
  // share one are named once.
  std::string_view ReportAs = {};
  // Where the value lands; null: the section's reading takes it (the database keys, [Sessions]).
  void (*Set)(TConfiguration&, const TConfigValue&) = nullptr;
  // The value a configuration holds (monostate: none, e.g. [HTTPS] absent); what a reload
  // compares for a key that needs a restart, and the default on a default configuration.
  TConfigValue (*Get)(const TConfiguration&) = nullptr;
  // A Scalar key's default, applied by the section's reading; empty: none.
  std::string_view Default = {};
  // A password or its hash: never shown, only whether it is set.
  bool Secret = false;
};

struct TConfigSection {
  std::string_view Name;
  std::string_view Description;
  std::vector<TConfigKey> Keys;
  bool List = false;            // [[Name]]: an array of tables
  bool Required = false;        // a file without it fails ("missing table [Name]")
  bool ConnectionKeys = false;  // it also takes the keys of [Database] (a connection of its own)
  // For a section whose presence or whole contents need a restart: whether that changed.
  bool (*Changed)(const TConfiguration& was, const TConfiguration& next) = nullptr;
};

// Every section, in the order a reload names them when they changed.
const std::vector<TConfigSection>& ConfigSchema();

// Null when not declared.
const TConfigSection* FindSection(std::string_view name);
// The key of the section, or for a section with ConnectionKeys one of [Database]'s; null when
// not declared.
const TConfigKey* FindKey(const TConfigSection& section, std::string_view name);

// The key's value when nothing is read; monostate when it has none.
TConfigValue DefaultValue(const TConfigKey& key);

// The settings that changed from `was` to `next` but take effect only after a restart, each
// named once, in the schema's order.
std::vector<std::string> ChangedNeedingRestart(const TConfiguration& was, const TConfiguration& next);

// `next` given `running`'s value of every key that takes effect only after a restart, where both
// hold one: what a reload may apply of `next`.
void KeepWhatNeedsARestart(const TConfiguration& running, TConfiguration& next);

}  // namespace corvalis::host
