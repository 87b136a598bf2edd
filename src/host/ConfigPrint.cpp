/*
 * Prints a loaded configuration as TOML, with secrets masked. PrintConfiguration follows the
 * schema's order and decides which connection parameters, if any, go with a section; WriteSection
 * finds the value of each key and WriteKey writes its line. TomlValue does the formatting, and the
 * manual page uses it for defaults too.
 */
#include "host/ConfigPrint.h"

#include <cstdio>

namespace corvalis::host {
namespace {

// Makes a TOML basic string. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays whole.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A connection key's value: as the file gave it, else its default.
TConfigValue ConnectionValue(const TConfigKey& key, const db::ConnectionParams& params) {
  if (const auto found = params.find(std::string(key.Name)); found != params.end()) return found->second;
  return DefaultValue(key);
}

void WriteKey(std::string& out, const TConfigKey& key, const TConfigValue& value) {
  const std::string name(key.Name);
  // TOML has no null, so an unset key is written as a comment and the output still parses.
  if (std::holds_alternative<std::monostate>(value)) {
    out += "# " + name + " is not set\n";
    return;
  }
  const auto* text = std::get_if<std::string>(&value);
  // An empty secret is shown as "" and not masked, so that the reader can tell that none is set.
  out += name + " = " + (key.Secret && text && !text->empty() ? Quoted(kMasked) : TomlValue(value)) + "\n";
}

void WriteSection(std::string& out, const TConfigSection& section, const TConfiguration& configuration,
                  const db::ConnectionParams* connection) {
  out += "\n[" + std::string(section.Name) + "]\n";
  // A key with a Get reads its value from the configuration; one without is looked up in the
  // connection parameters. With neither, the empty value makes WriteKey say that it is not set.
  for (const auto& key : section.Keys)
    WriteKey(out, key,
             key.Get      ? key.Get(configuration)
             : connection ? ConnectionValue(key, *connection)
                          : TConfigValue{});
  // A section with a connection of its own also lists the [Database] keys. Those with a Get are
  // left out, since they read the configuration and not these parameters. The schema must contain
  // a section named Database, as the result of FindSection is used untested.
  if (section.ConnectionKeys && connection)
    for (const auto& key : FindSection("Database")->Keys)
      if (!key.Get) WriteKey(out, key, ConnectionValue(key, *connection));
}

}  // namespace

std::string TomlValue(const TConfigValue& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return Quoted(*text);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    std::string items;
    for (const auto& item : *list) items += (items.empty() ? "" : ", ") + Quoted(item);
    return "[" + items + "]";
  }
  // An unset value gives empty text, which is not a TOML value: WriteKey deals with that case
  // before calling, and the manual page takes it as no default.
  return {};
}

std::string PrintConfiguration(const TConfiguration& configuration) {
  std::string out = "# The configuration a start with " + configuration.File.string() +
                    " uses: every key, with its default where the file sets none.\n";
  for (const auto& section : ConfigSchema()) {
    const std::string name(section.Name);
    if (name == "HTTPS" && !configuration.Http.Https) {
      out += "\n# [HTTPS] is not set: no HTTPS listener\n";
    } else if (name == "Sessions") {
      // A session database of its own is shown with its keys; the [Database] one is not repeated.
      const auto& own = configuration.SessionDatabase;
      // The pointer refers into the configuration, which outlives the call; null means that there
      // is no separate session database to show.
      WriteSection(out, section, configuration, own && *own != configuration.Database ? &*own : nullptr);
    } else if (section.List) {
      // This branch writes the accounts for whichever section is marked as a list, so a second
      // list in the schema would need a branch of its own.
      for (const auto& account : configuration.Accounts) {
        out += "\n[[" + name + "]]\n";
        out += "User = " + Quoted(account.User) + "\n";
        out += "Role = " + Quoted(account.Role) + "\n";
        // Shows only whether a password is set: the mask if there is one, else an empty string.
        out += "Password = " + Quoted(account.Password ? kMasked : "") + "\n";
      }
      if (configuration.Accounts.empty()) out += "\n# [[" + name + "]]: none\n";
    } else {
      WriteSection(out, section, configuration, &configuration.Database);
    }
  }
  return out;
}

}  // namespace corvalis::host
