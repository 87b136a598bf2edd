/*
 * Turns the tables of a parsed TOML file into checked values and hands them on to be stored.
 * ReadSection fetches its table through SectionTable and passes it to ReadTable, which looks up
 * each key in the schema, converts its node with ReadValue and gives the result to a callback.
 * Problems are thrown through Fail, so they share one form. ReadTable alone can collect them in a
 * list instead of stopping at the first.
 */
#include "host/ConfigReader.h"

namespace corvalis::host {
namespace {

std::string_view TypeProblem(TValueType type) {
  switch (type) {
    case TValueType::Integer: return "expected an integer";
    case TValueType::Boolean: return "expected true or false";
    case TValueType::String: return "expected a string";
    case TValueType::Text:
    case TValueType::Path: return "expected a non-empty string";
    case TValueType::Scalar: return "expected a string, integer or boolean";
    case TValueType::StringList: return "expected a list of strings";
  }
  return "expected another value";
}

}  // namespace

TConfigValue ReadValue(const TConfigKey& declared, const toml::node& node, const std::filesystem::path& file,
                       const std::string& key) {
  // A key's own Expected text replaces the general one for its type. An integer adds its bounds to
  // the message just when the general text is used.
  const std::string expected(declared.Expected.empty() ? TypeProblem(declared.Type) : declared.Expected);
  switch (declared.Type) {
    case TValueType::Integer: {
      if (!node.is_integer())
        Fail(file, key,
             declared.Expected.empty()
                 ? expected + " from " + std::to_string(declared.Min) + " to " + std::to_string(declared.Max)
                 : expected);
      const std::int64_t number = *node.value<std::int64_t>();
      // Both bounds are allowed values. With 1 to 65535, 65535 passes and 65536 fails with "65536
      // is out of range 1 to 65535".
      if (number < declared.Min || number > declared.Max)
        Fail(file, key,
             declared.Expected.empty() ? std::to_string(number) + " is out of range " + std::to_string(declared.Min) +
                                             " to " + std::to_string(declared.Max)
                                       : expected);
      return number;
    }
    case TValueType::Boolean:
      if (!node.is_boolean()) Fail(file, key, expected);
      return *node.value<bool>();
    // An empty string is a value here, unlike for Text and Path below; a setter that cannot take
    // one has to refuse it itself.
    case TValueType::String:
      if (!node.is_string()) Fail(file, key, expected);
      return *node.value<std::string>();
    case TValueType::Text:
    case TValueType::Path: {
      // The type is tested first because value() holds nothing for a node that is not a string,
      // and must not be dereferenced then.
      if (!node.is_string() || node.value<std::string>()->empty()) Fail(file, key, expected);
      const std::string text = *node.value<std::string>();
      return declared.Type == TValueType::Path ? ResolvedPath(file, text).string() : text;
    }
    // Three TOML types end up as text: 5432 becomes "5432" and true becomes "true". A float, date,
    // list or table is refused.
    case TValueType::Scalar:
      if (node.is_string()) return *node.value<std::string>();
      if (node.is_integer()) return std::to_string(*node.value<std::int64_t>());
      if (node.is_boolean()) return std::string(*node.value<bool>() ? "true" : "false");
      Fail(file, key, expected);
    case TValueType::StringList: {
      const toml::array* list = node.as_array();
      if (!list) Fail(file, key, expected);
      std::vector<std::string> entries;
      // An empty list gives an empty vector, which is a value and not a failure; one entry that is
      // not a string refuses the whole list.
      for (const auto& entry : *list) {
        if (!entry.is_string()) Fail(file, key, expected);
        entries.push_back(*entry.value<std::string>());
      }
      return entries;
    }
  }
  Fail(file, key, expected);
}

std::string ProblemLine(const std::filesystem::path& file, const std::string& key, const std::string& problem) {
  return file.string() + ": " + key + ": " + problem;
}

void Fail(const std::filesystem::path& file, const std::string& key, const std::string& problem) {
  throw EConfigurationError(ProblemLine(file, key, problem));
}

std::filesystem::path ResolvedPath(const std::filesystem::path& file, const std::filesystem::path& path) {
  // With the file /etc/ws/ws.toml, "../web" becomes /etc/web. The ".." is removed from the text
  // without looking at the disk; an absolute path is returned unchanged.
  return path.is_relative() ? (file.parent_path() / path).lexically_normal() : path;
}

const toml::table* SectionTable(const toml::table& root, const TConfigSection& section,
                                const std::filesystem::path& file) {
  const std::string name(section.Name);
  const toml::node_view node = root[name];
  const toml::table* table = node.as_table();
  // This test comes first, so a Required section that is present but not a table is also reported
  // as missing.
  if (section.Required && !table) Fail(file, name, "missing table [" + name + "]");
  if (node && !table) Fail(file, name, "expected a table [" + name + "]");
  return table;
}

void ReadTable(const toml::table& table, const TConfigSection& section, const std::string& where,
               const std::filesystem::path& file, const TTakeValue& take, std::vector<std::string>* problems) {
  // Runs one key's work. Without a list the exception leaves ReadTable at the first problem; with
  // one, an EConfigurationError is noted and the loop goes on, while other exceptions still pass
  // through.
  const auto each = [problems](const auto& read) {
    if (!problems) return read();
    try {
      read();
    } catch (const EConfigurationError& e) {
      problems->push_back(e.what());
    }
  };
  for (const auto& [name, node] : table) {
    each([&, &name = name, &node = node] {
      const std::string key = where + "." + std::string(name.str());
      const TConfigKey* declared = FindKey(section, name.str());
      if (!declared) Fail(file, key, "unknown key");
      const TConfigValue value = ReadValue(*declared, node, file, key);
      // The setter knows neither the file nor the full key, so its message gets both here.
      try {
        take(*declared, value);
      } catch (const EConfigValueError& e) {
        Fail(file, key, e.what());
      }
    });
  }
  // Presence is what counts: a key that is there but was refused above is not reported a second
  // time as missing.
  for (const auto& declared : section.Keys)
    if (!declared.Missing.empty() && !table.contains(declared.Name))
      each([&] { Fail(file, where + "." + std::string(declared.Name), std::string(declared.Missing)); });
}

void ReadSection(const toml::table& root, const TConfigSection& section, const std::filesystem::path& file,
                 TConfiguration& configuration, std::vector<std::string>* problems) {
  // Without the table nothing is set and no missing key is reported. Errors about the table itself
  // are thrown even when `problems` is given, since collecting starts inside ReadTable.
  if (const toml::table* table = SectionTable(root, section, file))
    ReadTable(
        *table, section, std::string(section.Name), file,
        [&](const TConfigKey& key, const TConfigValue& value) { key.Set(configuration, value); }, problems);
}

}  // namespace corvalis::host
