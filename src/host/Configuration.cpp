/*
 * Turns a TOML file into a TConfiguration. LoadConfiguration first makes sure the file can be read
 * and parsed, then refuses top-level names the schema does not declare, then runs one reader per
 * section through a wrapper that either lets the first error out or collects it. The readers leave
 * types and bounds to the schema-driven table reading and add the rules that span several keys.
 * The database section has to be read before the sessions, which may share its connection.
 */
#include "host/Configuration.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <toml++/toml.h>

#include "host/ConfigReader.h"
#include "host/ConfigSchema.h"
#include "platform/db/ConnectionOptions.h"

namespace corvalis::host {
namespace {

// For names the schema declares only: FindSection returns null for others, and the result is
// dereferenced untested.
const TConfigSection& Section(std::string_view name) { return *FindSection(name); }

// The connection keys of a table as text, for the database layer to read.
TTakeValue Into(db::ConnectionParams& params) {
  // Holds params by reference, so the map must outlive the returned function. The value has to be
  // the string alternative, or std::get throws.
  return [&params](const TConfigKey& key, const TConfigValue& value) {
    if (!key.Set) params[std::string(key.Name)] = std::get<std::string>(value);
  };
}

// The connection keys' defaults, then the keys checked as the database layer reads them.
void CheckConnection(db::ConnectionParams& params, const std::string& section, const std::filesystem::path& file) {
  // try_emplace leaves a value from the file alone, so a default fills only an absent key.
  for (const auto& key : Section("Database").Keys)
    if (!key.Default.empty()) params.try_emplace(std::string(key.Name), key.Default);
  // operator[] adds an empty DriverID when there is none, so a caller that asks whether params is
  // empty must do so before calling this.
  if (!db::IsKnownDriver(params["DriverID"]))
    Fail(file, section + ".DriverID", "unknown driver \"" + params["DriverID"] + "\"");
  // Called only for the errors it raises; the parsed options are dropped. The key is reported
  // under the caller's section, so one check serves both [Database] and [Sessions].
  try {
    db::ParseConnectionOptions(params);
  } catch (const db::EConnectionOptionError& e) {
    Fail(file, section + "." + e.Key(), e.Problem());
  }
  for (const char* key : {"SSLMode", "SSLRootCert"})
    if (params.contains(key) && params["DriverID"] != "PG")
      Fail(file, section + "." + key, "only with DriverID = \"PG\"");
  // Rewritten last, so the checks above see the text as it stands in the file.
  if (const auto root = params.find("SSLRootCert"); root != params.end())
    root->second = ResolvedPath(file, root->second).string();
}

using TProblems = std::vector<std::string>*;

// The connection keys go to the database layer; the others (StartupRetrySeconds) land in the
// configuration.
db::ConnectionParams ReadDatabase(const toml::table& root, const std::filesystem::path& file,
                                  TConfiguration& configuration, TProblems problems) {
  const TConfigSection& section = Section("Database");
  db::ConnectionParams params;
  // The table is dereferenced without a null test, which holds as long as the schema keeps
  // [Database] Required.
  ReadTable(
      *SectionTable(root, section, file), section, "Database", file,
      [into = Into(params), &configuration](const TConfigKey& key, const TConfigValue& value) {
        if (key.Set) key.Set(configuration, value);
        else into(key, value);
      },
      problems);
  CheckConnection(params, "Database", file);
  // For SQLite, Database names a file, so it is resolved against the configuration file's folder.
  // An absent key and an empty one both end in the missing file message, as operator[] yields an
  // empty string for either.
  if (params["DriverID"] == "SQLite") {
    const std::filesystem::path database = params["Database"];
    if (database.empty()) Fail(file, "Database.Database", "missing database file");
    params["Database"] = ResolvedPath(file, database).string();
  }
  return params;
}

// [Sessions]: with Store = "PostgreSQL", connection keys of the [Database] form name the
// database, else [Database] itself, which must then be PG; any other store keeps no keys.
std::optional<db::ConnectionParams> ReadSessionDatabase(const toml::table& root, const db::ConnectionParams& database,
                                                        const std::filesystem::path& file, TProblems problems) {
  const TConfigSection& section = Section("Sessions");
  const toml::table* table = SectionTable(root, section, file);
  if (!table) return std::nullopt;
  const TConfigKey& storeKey = *FindKey(section, "Store");
  std::string store;
  // Read ahead of the other keys because the rest depends on it. A wrong store ends the section
  // here even when problems are being collected; an absent one stays empty and counts as Memory.
  if (const toml::node* node = table->get(storeKey.Name)) {
    store = std::get<std::string>(ReadValue(storeKey, *node, file, "Sessions.Store"));
    if (store != "Memory" && store != "PostgreSQL")
      Fail(file, "Sessions.Store", "unknown store \"" + store + "\" (expected Memory or PostgreSQL)");
  }
  db::ConnectionParams params;
  ReadTable(
      *table, section, "Sessions", file,
      [&](const TConfigKey& key, const TConfigValue& value) {
        // [Sessions] also accepts the keys of [Database]; those with a Set, such as
        // StartupRetrySeconds, would change the configuration itself instead of this connection.
        if (key.Set) Fail(file, "Sessions." + std::string(key.Name), "only in [Database]");
        // Store is told apart by address, which needs ReadTable to pass the schema's own entry and
        // not a copy.
        if (&key != &storeKey) params[std::string(key.Name)] = std::get<std::string>(value);
      },
      problems);
  if (store != "PostgreSQL") {
    if (!params.empty()) Fail(file, "Sessions." + params.begin()->first, "only with Store = \"PostgreSQL\"");
    return std::nullopt;
  }
  // Must come before the defaults are filled in: afterwards params would no longer be empty, and
  // sharing [Database] could not be recognised.
  if (params.empty()) {
    if (database.at("DriverID") != "PG")
      Fail(file, "Sessions.Store",
           "\"PostgreSQL\" needs [Database] DriverID = \"PG\" or connection keys of its own in [Sessions]");
    return database;
  }
  // Set before CheckConnection, whose try_emplace would otherwise put [Database]'s default driver
  // here.
  params.try_emplace("DriverID", "PG");
  CheckConnection(params, "Sessions", file);
  if (params["DriverID"] != "PG") Fail(file, "Sessions.DriverID", "the session store is PostgreSQL: expected \"PG\"");
  return params;
}

void ReadAccounts(const toml::table& root, const std::filesystem::path& file, TConfiguration& configuration,
                  TProblems problems) {
  const toml::node_view list = root["RemoteAccounts"];
  if (!list) return;
  const toml::array* array = list.as_array();
  if (!array) Fail(file, "RemoteAccounts", "expected an array of tables [[RemoteAccounts]]");
  for (std::size_t i = 0; i < array->size(); ++i) {
    // Counted from zero: the second [[RemoteAccounts]] table is reported as RemoteAccounts[1].
    const std::string where = "RemoteAccounts[" + std::to_string(i) + "]";
    const toml::table* entry = (*array)[i].as_table();
    if (!entry) Fail(file, where, "expected a table");
    // Set receives the configuration but no index, so the new entry has to be in place, as the
    // last one, before its keys are read.
    configuration.Accounts.emplace_back();
    ReadTable(
        *entry, Section("RemoteAccounts"), where, file,
        [&](const TConfigKey& key, const TConfigValue& value) { key.Set(configuration, value); }, problems);
  }
}

void ReadLimits(const toml::table& root, const std::filesystem::path& file, TConfiguration& configuration,
                TProblems problems) {
  ReadSection(root, Section("Limits"), file, configuration, problems);
  // Compared after the whole section is read, so defaults take part: lowering only
  // RequestTimeoutSeconds below the header timeout's default fails too. Equal values pass.
  if (configuration.Listener.HeaderTimeout > configuration.Listener.RequestTimeout)
    Fail(file, "Limits.HeaderTimeoutSeconds", "must not be longer than Limits.RequestTimeoutSeconds");
}

void ReadHttp(const toml::table& root, const std::filesystem::path& file, TConfiguration& configuration,
              TProblems problems) {
  ReadSection(root, Section("HTTP"), file, configuration, problems);
  const TConfigSection& https = Section("HTTPS");
  if (const toml::table* table = SectionTable(root, https, file)) {
    // The presence of the table alone switches HTTPS on; the optional must hold a value before the
    // keys are written into it.
    configuration.Http.Https.emplace();
    ReadTable(
        *table, https, "HTTPS", file,
        [&](const TConfigKey& key, const TConfigValue& value) { key.Set(configuration, value); }, problems);
  }
  // At least one of the two listeners has to remain.
  if (!configuration.Http.HttpEnabled && !configuration.Http.Https)
    Fail(file, "HTTP.Enabled", "false needs an [HTTPS] section");
}

// What the file is, when it is not a readable configuration: each case named as it is.
void CheckReadable(const std::filesystem::path& file) {
  // With the error_code a failed query does not throw; it shows up as a file type that the tests
  // below turn into a message.
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) Fail(file, "(file)", "configuration file not found");
  if (std::filesystem::is_directory(status)) Fail(file, "(file)", "is a directory, not a configuration file");
  if (!std::filesystem::is_regular_file(status)) Fail(file, "(file)", "is not a regular file");
  std::ifstream in(file);
  if (!in) Fail(file, "(file)", std::string("cannot read the configuration file (") + std::strerror(errno) + ")");
  // An empty file is valid TOML, so without this it would pass the parser and fail later with a
  // less direct message.
  if (in.peek() == std::ifstream::traits_type::eof()) Fail(file, "(file)", "the configuration file is empty");
}

}  // namespace

TConfiguration LoadConfiguration(const std::filesystem::path& file, std::vector<std::string>* problems) {
  TConfiguration configuration;
  // A start stops at the first problem; a check goes on with the next section, and a section
  // that failed leaves the configuration as it was before it.
  auto section = [problems, &configuration](auto read) {
    if (!problems) return read();
    // Copied so that a failed section can be undone whole.
    TConfiguration before = configuration;
    const std::size_t found = problems->size();
    try {
      read();
    } catch (const EConfigurationError& e) {
      problems->push_back(e.what());
    }
    // Compares counts because ReadTable can add problems without throwing. With two bad keys in
    // [Limits], both lines stay and none of that section's values do.
    if (problems->size() != found) configuration = std::move(before);
  };
  CheckReadable(file);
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
    // Also catches a plain key written above the first table, since the root holds those as well.
    if (!FindSection(name)) section([&] { Fail(file, name, "unknown key"); });
  }
  const auto absolute = std::filesystem::absolute(file);
  configuration.File = absolute;
  section([&] { configuration.Database = ReadDatabase(root, absolute, configuration, problems); });
  section([&] { ReadAccounts(root, absolute, configuration, problems); });
  section([&] { ReadLimits(root, absolute, configuration, problems); });
  section([&] { ReadSection(root, Section("Service"), absolute, configuration, problems); });
  // Also guards the at("DriverID") in ReadSessionDatabase: its std::out_of_range is not an
  // EConfigurationError, so the wrapper would let it through.
  if (configuration.Database.contains("DriverID"))  // else [Database] itself was reported
    section(
        [&] { configuration.SessionDatabase = ReadSessionDatabase(root, configuration.Database, absolute, problems); });
  section([&] { ReadHttp(root, absolute, configuration, problems); });
  section([&] { ReadSection(root, Section("Web"), absolute, configuration, problems); });
  section([&] { ReadSection(root, Section("Log"), absolute, configuration, problems); });
  return configuration;
}

}  // namespace corvalis::host
