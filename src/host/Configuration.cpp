#include "host/Configuration.h"

#include <algorithm>
#include <iterator>

#include <toml++/toml.h>

#include "host/LimitsReader.h"
#include "platform/db/ConnectionOptions.h"
#include "platform/text/AsciiText.h"
#include "services/DatabaseSettings.h"

namespace corvalis::host {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& key, const std::string& problem) {
  throw EConfigurationError(file.string() + ": " + key + ": " + problem);
}

std::string ScalarText(const toml::node& node, const std::filesystem::path& file, const std::string& key) {
  if (auto text = node.value<std::string>(); text && node.is_string()) return *text;
  if (node.is_integer()) return std::to_string(*node.value<std::int64_t>());
  if (node.is_boolean()) return *node.value<bool>() ? "true" : "false";
  Fail(file, key, "expected a string, integer or boolean");
}

// The roles that the published methods name; compared without regard to case, as calls are.
bool IsKnownRole(const std::string& role) {
  for (const char* known : {"admin", "desenv", "application"})
    if (text::SameTextAscii(role, known)) return true;
  return false;
}

// The connection keys of a [Database]-like table, checked the same way.
db::ConnectionParams ReadConnection(const toml::table& table, const std::string& section,
                                    const std::filesystem::path& file, std::string_view skip = {}) {
  db::ConnectionParams params;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    if (name == skip) continue;
    const auto known = std::find_if(std::begin(services::kDatabaseKeys), std::end(services::kDatabaseKeys),
                                    [&](const char* k) { return name == k; });
    if (known == std::end(services::kDatabaseKeys)) Fail(file, section + "." + name, "unknown key");
    params[name] = ScalarText(node, file, section + "." + name);
  }
  return params;
}

void CheckConnection(db::ConnectionParams& params, const std::string& section, const std::filesystem::path& file) {
  if (!params.contains("DriverID")) params["DriverID"] = "SQLite";
  if (!db::IsKnownDriver(params["DriverID"]))
    Fail(file, section + ".DriverID", "unknown driver \"" + params["DriverID"] + "\"");
  if (!params.contains("User_Name")) params["User_Name"] = services::kDefaultUserName;
  try {
    db::ParseConnectionOptions(params);
  } catch (const db::EConnectionOptionError& e) {
    Fail(file, section + "." + e.Key(), e.Problem());
  }
  for (const char* key : {"SSLMode", "SSLRootCert"})
    if (params.contains(key) && params["DriverID"] != "PG") Fail(file, section + "." + key, "only with DriverID = \"PG\"");
  if (const auto root = params.find("SSLRootCert"); root != params.end() && std::filesystem::path(root->second).is_relative())
    root->second = (file.parent_path() / root->second).lexically_normal().string();
}

db::ConnectionParams ReadDatabase(const toml::table& root, const std::filesystem::path& file) {
  const toml::table* table = root["Database"].as_table();
  if (!table) Fail(file, "Database", "missing table [Database]");
  db::ConnectionParams params = ReadConnection(*table, "Database", file);
  CheckConnection(params, "Database", file);
  if (params["DriverID"] == "SQLite") {
    const std::filesystem::path database = params["Database"];
    if (database.empty()) Fail(file, "Database.Database", "missing database file");
    if (database.is_relative()) params["Database"] = (file.parent_path() / database).lexically_normal().string();
  }
  return params;
}

// [Sessions]: Store = "Memory" (the default) or "PostgreSQL"; with "PostgreSQL", connection keys
// of the [Database] form name the database, else [Database] itself, which must then be PG.
std::optional<db::ConnectionParams> ReadSessionDatabase(const toml::table& root, const db::ConnectionParams& database,
                                                        const std::filesystem::path& file) {
  const toml::node_view section = root["Sessions"];
  if (!section) return std::nullopt;
  const toml::table* table = section.as_table();
  if (!table) Fail(file, "Sessions", "expected a table [Sessions]");
  std::string store = "Memory";
  if (const toml::node* node = table->get("Store")) {
    if (!node->is_string()) Fail(file, "Sessions.Store", "expected \"Memory\" or \"PostgreSQL\"");
    store = *node->value<std::string>();
    if (store != "Memory" && store != "PostgreSQL")
      Fail(file, "Sessions.Store", "unknown store \"" + store + "\" (expected Memory or PostgreSQL)");
  }
  db::ConnectionParams params = ReadConnection(*table, "Sessions", file, "Store");
  if (store == "Memory") {
    if (!params.empty()) Fail(file, "Sessions." + params.begin()->first, "only with Store = \"PostgreSQL\"");
    return std::nullopt;
  }
  if (params.empty()) {
    if (database.at("DriverID") != "PG")
      Fail(file, "Sessions.Store",
           "\"PostgreSQL\" needs [Database] DriverID = \"PG\" or connection keys of its own in [Sessions]");
    return database;
  }
  params.try_emplace("DriverID", "PG");
  CheckConnection(params, "Sessions", file);
  if (params["DriverID"] != "PG") Fail(file, "Sessions.DriverID", "the session store is PostgreSQL: expected \"PG\"");
  return params;
}

std::chrono::seconds ReadShutdownTimeout(const toml::table& root, const std::filesystem::path& file) {
  std::chrono::seconds timeout{30};
  const toml::node_view section = root["Service"];
  if (!section) return timeout;
  const toml::table* table = section.as_table();
  if (!table) Fail(file, "Service", "expected a table [Service]");
  for (const auto& [key, node] : *table) {
    const std::string name(key.str());
    if (name != "ShutdownTimeout") Fail(file, "Service." + name, "unknown key");
    const auto seconds = node.value<std::int64_t>();
    if (!node.is_integer() || *seconds < 0 || *seconds > 3600)
      Fail(file, "Service.ShutdownTimeout", "expected a number of seconds from 0 to 3600");
    timeout = std::chrono::seconds(*seconds);
  }
  return timeout;
}

// A table of optional string keys: `read(name, value)` for each; unknown keys stop start-up.
template <class Read>
void ReadStrings(const toml::table& root, const std::filesystem::path& file, const char* section,
                 std::initializer_list<const char*> keys, Read read) {
  const toml::node_view node = root[section];
  if (!node) return;
  const toml::table* table = node.as_table();
  if (!table) Fail(file, section, std::string("expected a table [") + section + "]");
  for (const auto& [key, value] : *table) {
    const std::string name(key.str());
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
      Fail(file, std::string(section) + "." + name, "unknown key");
    const auto text = value.template value<std::string>();
    if (!value.is_string() || !text || text->empty())
      Fail(file, std::string(section) + "." + name, "expected a non-empty string");
    read(name, *text);
  }
}

std::filesystem::path Resolved(const std::filesystem::path& file, const std::filesystem::path& path) {
  return path.is_relative() ? (file.parent_path() / path).lexically_normal() : path;
}

server::TRemoteAccounts ReadAccounts(const toml::table& root, const std::filesystem::path& file) {
  server::TRemoteAccounts accounts;
  const toml::node_view list = root["RemoteAccounts"];
  if (!list) return accounts;
  const toml::array* array = list.as_array();
  if (!array) Fail(file, "RemoteAccounts", "expected an array of tables [[RemoteAccounts]]");
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::string where = "RemoteAccounts[" + std::to_string(i) + "]";
    const toml::table* entry = (*array)[i].as_table();
    if (!entry) Fail(file, where, "expected a table");
    server::TRemoteAccount account;
    for (const auto& [key, node] : *entry) {
      const std::string name(key.str());
      if (!node.is_string()) Fail(file, where + "." + name, "expected a string");
      const std::string value = *node.value<std::string>();
      if (name == "User") {
        account.User = value;
      } else if (name == "Role") {
        if (!IsKnownRole(value))
          Fail(file, where + ".Role", "unknown role \"" + value + "\" (expected admin, desenv or application)");
        account.Role = value;
      } else if (name == "Password") {
        if (value.empty()) continue;  // no password: the account admits nobody
        account.Password = rpc::ParsePasswordHash(value);
        if (!account.Password)
          Fail(file, where + ".Password",
               "not a password hash (expected pbkdf2-sha256$<iterations>$<salt>$<key>; "
               "make one with corvalis-ws --hash-password)");
      } else {
        Fail(file, where + "." + name, "unknown key");
      }
    }
    if (account.User.empty()) Fail(file, where + ".User", "missing user name");
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace

TConfiguration LoadConfiguration(const std::filesystem::path& file, std::vector<std::string>* problems) {
  // A start stops at the first problem; a check goes on with the next section.
  auto section = [problems](auto read) {
    if (!problems) return read();
    try {
      read();
    } catch (const EConfigurationError& e) {
      problems->push_back(e.what());
    }
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) Fail(file, "(file)", "configuration file not found");
  toml::table root;
  try {
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw EConfigurationError(file.string() + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) +
                              ": malformed TOML: " + std::string(e.description()));
  }
  for (const auto& [key, node] : root) {
    const std::string name(key.str());
    if (name != "Database" && name != "RemoteAccounts" && name != "Limits" && name != "Service" && name != "Sessions" &&
        name != "Web" && name != "Log" && name != "HTTP" && name != "HTTPS")
      section([&] { Fail(file, name, "unknown key"); });
  }
  const auto absolute = std::filesystem::absolute(file);
  TConfiguration configuration;
  section([&] { configuration.Database = ReadDatabase(root, absolute); });
  section([&] { configuration.Accounts = ReadAccounts(root, absolute); });
  section([&] { configuration.Limits = ReadLimits(root, absolute); });
  section([&] { configuration.ShutdownTimeout = ReadShutdownTimeout(root, absolute); });
  configuration.File = absolute;
  if (configuration.Database.contains("DriverID"))  // else [Database] itself was reported
    section([&] { configuration.SessionDatabase = ReadSessionDatabase(root, configuration.Database, absolute); });
  section([&] { configuration.Http = ReadHttpSections(root, absolute, configuration.Limits.Listener); });
  section([&] {
    ReadStrings(root, absolute, "Web", {"Folder"}, [&](const std::string&, const std::string& value) {
      configuration.WebFolder = Resolved(absolute, value);
    });
  });
  section([&] {
    ReadStrings(root, absolute, "Log", {"Access"}, [&](const std::string&, const std::string& value) {
      configuration.AccessLog =
          value == kAccessLogOff || value == kAccessLogStdout ? value : Resolved(absolute, value).string();
    });
  });
  return configuration;
}

}  // namespace corvalis::host
