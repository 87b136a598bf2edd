/*
 * Builds the one description of every section and key, and answers questions from it. MakeSchema
 * fills the list once, on first use; FindSection and FindKey search it, and the reader then calls
 * the found key's Set to store a value in a TConfiguration. Get is the way back: DefaultValue
 * applies it to a fresh configuration, ChangedNeedingRestart compares its results for two
 * configurations, and KeepWhatNeedsARestart carries them from one to the other. Some setters rely
 * on state prepared beforehand: the HTTPS ones on an existing Https, the account ones on a last
 * account, and the access log on the file's path.
 */
#include "host/ConfigSchema.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "host/ConfigReader.h"
#include "platform/rpc/PasswordHash.h"

namespace corvalis::host {
namespace {

using C = TConfiguration;
using TL = http::TListenerSettings;
using enum TValueType;
using enum TTakesEffect;

// 64 bits wide, so that sizes are multiplied without overflow: the largest size below, 1 << 20
// MiB, is 2^40 bytes.
constexpr std::int64_t kMiB = 1024 * 1024;

// A setting reached from the configuration through the member pointers `Path`, set and read in
// the file's unit: a count or a size in units of Scale bytes, a duration in Unit, or a flag.
template <std::int64_t Scale, auto... Path>
struct TNumber {
  // The fold applies the member pointers from left to right: &C::Limits, &TLimits::Delta,
  // &TDelta::Rows reaches c.Limits.Delta.Rows. The field is bound by reference, so the assignment
  // changes `c` itself. ReadValue has already checked the bounds in the file's unit; those bounds
  // must be chosen so that the value times Scale still fits the field's type.
  static void Set(C& c, const TConfigValue& value) {
    auto& field = (c.*....*Path);
    field = static_cast<std::remove_reference_t<decltype(field)>>(std::get<std::int64_t>(value) * Scale);
  }
  // The division undoes Set exactly for whole multiples of Scale. A field holding 1.5 MiB with
  // Scale kMiB would read as 1.
  static TConfigValue Get(const C& c) { return static_cast<std::int64_t>((c.*....*Path) / Scale); }
};

// The same access through member pointers as TNumber, for a chrono duration. Unit is the unit of
// the number in the file; the field may use another one that Unit converts to.
template <class Unit, auto... Path>
struct TDuration {
  static void Set(C& c, const TConfigValue& value) { (c.*....*Path) = Unit(std::get<std::int64_t>(value)); }
  static TConfigValue Get(const C& c) {
    // duration_cast cuts off what does not fill a Unit: 90 seconds read in minutes give 1.
    return static_cast<std::int64_t>(std::chrono::duration_cast<Unit>((c.*....*Path)).count());
  }
};

template <auto... Path>
struct TFlag {
  static void Set(C& c, const TConfigValue& value) { (c.*....*Path) = std::get<bool>(value); }
  static TConfigValue Get(const C& c) { return (c.*....*Path); }
};

// Pairs the Integer type with a setting whose Set reads a std::int64_t from the value; a Setting
// expecting another alternative would throw std::bad_variant_access when the key is read. The
// bounds are in the file's unit, before scaling. An empty `reportAs` means the key is reported
// under its own section and name.
template <class Setting>
TConfigKey IntegerKey(std::string_view name, std::int64_t min, std::int64_t max, TTakesEffect effect,
                      std::string_view description, std::string_view reportAs = {}) {
  return {.Name = name,
          .Type = Integer,
          .Description = description,
          .Effect = effect,
          .Min = min,
          .Max = max,
          .ReportAs = reportAs,
          .Set = &Setting::Set,
          .Get = &Setting::Get};
}

// The counterpart for TFlag, whose Set needs the bool that ReadValue returns for a Boolean key.
template <class Setting>
TConfigKey BooleanKey(std::string_view name, TTakesEffect effect, std::string_view description) {
  return {.Name = name,
          .Type = Boolean,
          .Description = description,
          .Effect = effect,
          .Set = &Setting::Set,
          .Get = &Setting::Get};
}

// Fits the String, Text, Path and Scalar types, all of which ReadValue returns as a std::string.
// The reference is valid no longer than `value`.
const std::string& TextOf(const TConfigValue& value) { return std::get<std::string>(value); }

// A header value written into every reply as it stands: printable ASCII only (no line break
// can add a header), short, and naming the max-age a browser needs.
void CheckHeaderValue(const std::string& value) {
  if (value.size() > 256) throw EConfigValueError("longer than 256 characters");
  // A byte of 0x80 or more fails whether char is signed or not: as a negative number it is below
  // 0x20, as a positive one above 0x7E. Carriage return and line feed fall under the first test.
  for (const char c : value)
    if (c < 0x20 || c > 0x7E) throw EConfigValueError("only printable ASCII characters are allowed");
  std::string lower = value;
  // Lowers A to Z in a copy, so that "Max-Age=600" is accepted while the header keeps the spelling
  // of the file. An empty value passes the loops and is refused by the search that follows.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower.find("max-age=") == std::string::npos)
    throw EConfigValueError("expected a max-age, e.g. \"max-age=31536000\"");
}

// Sections and keys are listed in the order in which they are printed and reported, so moving an
// entry changes both. Fields an entry does not name keep the defaults of TConfigKey or
// TConfigSection. A key's Type must match what its Set takes out of the value, because the setters
// use std::get without a check of their own.
std::vector<TConfigSection> MakeSchema() {
  std::vector<TConfigSection> schema;
  // Each connection key is kept as text and checked by the database layer's own rules; [Sessions]
  // takes the same keys for a session database of its own.
  const auto connection = [](std::string_view name, std::string_view description, std::string_view byDefault = {}) {
    // These keys have neither Set nor Get. Their default therefore comes from `byDefault`, and a
    // reload cannot compare them one by one; the section's Changed does that for all of them
    // together. Being Scalar, a port may be written as 5432 or "5432".
    return TConfigKey{.Name = name,
                      .Type = Scalar,
                      .Description = description,
                      .Effect = AfterRestart,
                      .Default = byDefault,
                      .Secret = name == "Password"};
  };
  // Changed compares the connection settings as a whole, so a new Server and a new Port together
  // are reported once, as "Database". StartupRetrySeconds is kept outside them and has a Get, so
  // it is reported by itself as "Database.StartupRetrySeconds".
  schema.push_back({
      .Name = "Database",
      .Description = "the database the services read and write",
      .Keys = {connection("DriverID", "SQLite, PG, ODBC (Ora in a build with Oracle)", "SQLite"),
               connection("Database", "SQLite: the file; PG: the database name; Ora: a TNS alias"),
               connection("User_Name", "the database user", "corvalis_ws"),
               connection("Password", "the database user's password; never built in"),
               connection("Server", "PG: the server's host"), connection("Port", "PG: the server's port"),
               connection("DataSource", "ODBC: a DSN from odbc.ini"),
               connection("ODBCDriver", "ODBC without a DSN: a driver name from odbcinst.ini"),
               connection("ODBCAdvanced", "ODBC without a DSN: further attributes as the driver takes them"),
               connection("Pooled", "keep open connections in a process-wide pool"),
               connection("POOL_MaximumItems", "pooled connections per database"),
               connection("POOL_WaitTimeout", "ms a call waits for a pooled connection"),
               connection("LoginTimeout", "s a connection attempt may take"),
               connection("CmdExecTimeout", "ms a statement or transaction end may take on a server"),
               connection("BusyTimeout", "ms an SQLite statement waits for another writer"),
               connection("MaxConnectionsInUse", "database connections in use at once, process-wide"),
               connection("SSLMode", "PG: libpq's sslmode"),
               connection("SSLRootCert", "PG: the certificate authorities the server is checked against"),
               IntegerKey<TDuration<std::chrono::seconds, &C::StartupRetry>>(
                   "StartupRetrySeconds", 0, 86400, AfterRestart,
                   "how long a start tries again to reach the database; 0: the first failure ends it")},
      .Required = true,
      .Changed = [](const C& was, const C& next) { return was.Database != next.Database; },
  });
  // ConnectionKeys makes FindKey accept the keys of [Database] here without listing them again.
  // Store reports as "Sessions", the same name that Changed produces, so a switch from Memory to
  // PostgreSQL is named once.
  schema.push_back({
      .Name = "Sessions",
      .Description = "where the sessions live; with keys of the [Database] form, a session database of its own",
      .Keys = {{.Name = "Store",
                .Type = String,
                .Description = "Memory (this process only) or PostgreSQL (shared)",
                .Effect = AfterRestart,
                .Expected = "expected \"Memory\" or \"PostgreSQL\"",
                .ReportAs = "Sessions",
                .Get = [](const C& c) -> TConfigValue {
                  // The store is not a field of its own: it follows from whether a session
                  // database is configured. Having no Set, the key is also passed over by
                  // KeepWhatNeedsARestart.
                  return std::string(c.SessionDatabase ? "PostgreSQL" : "Memory");
                }}},
      .ConnectionKeys = true,
      .Changed = [](const C& was, const C& next) { return was.SessionDatabase != next.SessionDatabase; },
  });
  // The section fills two structures: Enabled and ListenAddresses go to c.Http and need a restart,
  // while the keep-alive and compression settings go to c.Listener and follow a reload.
  schema.push_back({
      .Name = "HTTP",
      .Description = "the HTTP listener and every connection's protocol",
      .Keys = {BooleanKey<TFlag<&C::Http, &THttpSections::HttpEnabled>>("Enabled", AfterRestart,
                                                                        "false: HTTPS only (then [HTTPS] is required)"),
               BooleanKey<TFlag<&C::Listener, &TL::KeepAlive>>("KeepAlive", OnReload,
                                                               "a connection carries further requests"),
               IntegerKey<TDuration<std::chrono::seconds, &C::Listener, &TL::IdleTimeout>>(
                   "IdleTimeoutSeconds", 1, 3600, OnReload,
                   "KeepAlive: the next request's header must arrive within this"),
               IntegerKey<TNumber<1, &C::Listener, &TL::MaxRequestsPerConnection>>(
                   "MaxRequestsPerConnection", 1, 1000000, OnReload, "KeepAlive: requests one connection carries"),
               BooleanKey<TFlag<&C::Listener, &TL::Compression>>(
                   "Compression", OnReload, "gzip replies above 1 KiB of text when the client allows"),
               {.Name = "ListenAddresses",
                .Type = StringList,
                .Description = "the addresses HTTP and HTTPS listen on; empty: every IPv4 and IPv6 address",
                .Effect = AfterRestart,
                .Expected = "expected a list of IP addresses such as [\"127.0.0.1\", \"::1\"]",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      const auto& addresses = std::get<std::vector<std::string>>(value);
                      for (const auto& address : addresses) {
                        boost::system::error_code ec;
                        // The overload with an error code reports a bad address without throwing.
                        // It parses and does not resolve, so a host name such as "localhost" is
                        // refused.
                        boost::asio::ip::make_address(address, ec);
                        if (ec) throw EConfigValueError("\"" + address + "\" is not an IP address");
                      }
                      c.Http.ListenAddresses = addresses;
                    },
                .Get = [](const C& c) -> TConfigValue { return c.Http.ListenAddresses; }},
               {.Name = "TrustedProxies",
                .Type = StringList,
                .Description = "balancers whose X-Forwarded-For names the client: addresses and CIDR ranges",
                .Expected = "expected a list of addresses and CIDR ranges",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // The list is parsed into a new object first; if that throws, the current
                      // proxies stay. The error is changed to EConfigValueError because that is
                      // the type ReadTable completes with the file and key.
                      try {
                        c.Listener.TrustedProxies = http::TTrustedProxies(std::get<std::vector<std::string>>(value));
                      } catch (const http::ETrustedProxyError& e) {
                        throw EConfigValueError(e.what());
                      }
                    },
                .Get = [](const C& c) -> TConfigValue {
                  // No proxies count as no value, so the key has no default to show when the list
                  // starts empty.
                  if (c.Listener.TrustedProxies.Empty()) return {};
                  return c.Listener.TrustedProxies.Entries();
                }}},
  });
  // The setters write through c.Http.Https without creating it, so whoever reads this section must
  // have filled that optional first. The getters return no value while it is empty. Adding or
  // removing HTTPS is therefore left to Changed, which reports "HTTPS"; a port going from 8443 to
  // 9443 is reported as "HTTPS.Port". The keys marked Missing are demanded just when the table is
  // present.
  schema.push_back({
      .Name = "HTTPS",
      .Description = "an HTTPS listener beside the HTTP one",
      .Keys = {{.Name = "Port",
                .Type = Integer,
                .Description = "the HTTPS port",
                .Effect = AfterRestart,
                .Min = 1,
                .Max = 65535,
                .Missing = "missing",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // The cast loses nothing, since ReadValue has limited the number to 1 to
                      // 65535.
                      c.Http.Https->Port = static_cast<int>(std::get<std::int64_t>(value));
                    },
                .Get = [](const C& c) -> TConfigValue {
                  // Without this test, asking for the default would read through an empty
                  // optional, as DefaultValue calls Get on a fresh configuration.
                  if (!c.Http.Https) return {};
                  return static_cast<std::int64_t>(c.Http.Https->Port);
                }},
               {.Name = "Certificate",
                .Type = Path,
                .Description = "PEM, the certificate chain (server first)",
                .Expected = "expected a file name",
                .Missing = "missing",
                .Set = [](C& c, const TConfigValue& value) { c.Http.Https->Certificate = TextOf(value); },
                .Get = [](const C& c) -> TConfigValue {
                  if (!c.Http.Https) return {};
                  return c.Http.Https->Certificate.string();
                }},
               {.Name = "PrivateKey",
                .Type = Path,
                .Description = "PEM, unencrypted",
                .Expected = "expected a file name",
                .Missing = "missing",
                .Set = [](C& c, const TConfigValue& value) { c.Http.Https->PrivateKey = TextOf(value); },
                .Get = [](const C& c) -> TConfigValue {
                  if (!c.Http.Https) return {};
                  return c.Http.Https->PrivateKey.string();
                }},
               {.Name = "StrictTransportSecurity",
                .Type = String,
                .Description = "the Strict-Transport-Security header of every HTTPS reply; none by default",
                .Expected = "expected a text such as \"max-age=31536000\"",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // Checked before it is stored, so a refused value does not replace the
                      // header in `c`.
                      CheckHeaderValue(TextOf(value));
                      c.Http.Https->StrictTransportSecurity = TextOf(value);
                    },
                .Get = [](const C& c) -> TConfigValue {
                  // An empty text stands for "no header" and is given back as no value. Set cannot
                  // store one, because CheckHeaderValue demands a max-age.
                  if (!c.Http.Https || c.Http.Https->StrictTransportSecurity.empty()) return {};
                  return c.Http.Https->StrictTransportSecurity;
                }}},
      .Changed = [](const C& was, const C& next) { return was.Http.Https.has_value() != next.Http.Https.has_value(); },
  });
  // ReadValue has already resolved a Path against the file's folder, so Set stores the text as it
  // comes. KeepWhatNeedsARestart can for the same reason pass the running folder through Set again
  // without resolving it twice.
  schema.push_back({
      .Name = "Web",
      .Description = "the web content",
      .Keys = {{.Name = "Folder",
                .Type = Path,
                .Description = "templates/, js/ and static files; the proxy script is written into its js/",
                .Effect = AfterRestart,
                .Set = [](C& c, const TConfigValue& value) { c.WebFolder = TextOf(value); },
                .Get = [](const C& c) -> TConfigValue { return c.WebFolder.string(); }}},
  });
  // The keys that need a restart come in the order a reload names them.
  using TCredentials = server::TCredentialGateSettings;
  using TSessions = rpc::TSessionLimits;
  using TDelta = services::TDeltaLimits;
  using TReplyCache = rpc::TReplyCacheSettings;
  using std::chrono::seconds;
  // The bounds are in the unit the key's name gives: BodyMemoryBudgetMiB goes up to 1 << 20 MiB,
  // which TNumber stores as 2^40 bytes. A last argument such as "Limits.DeltaMax*" is the name a
  // change is reported under. Keys sharing it appear once, so new values for DeltaMaxRows and
  // DeltaMaxTables give a single entry. DeltaDecodeMiB has none and appears as
  // "Limits.DeltaDecodeMiB".
  schema
      .push_back(
          {
              .Name = "Limits",
              .Description = "ceilings, timeouts and failure budgets",
              .Keys =
                  {
                      IntegerKey<TNumber<1, &C::Listener, &TL::ListenBacklog>>(
                          "ListenBacklog", 1, 65535, AfterRestart,
                          "connections the kernel queues before they are accepted"),
                      IntegerKey<TNumber<1, &C::Listener, &TL::MaxConnections>>("MaxConnections", 1, 1000000, OnReload,
                                                                                "open connections"),
                      IntegerKey<TNumber<1, &C::Listener, &TL::MaxConnectionsPerAddress>>(
                          "MaxConnectionsPerAddress", 1, 1000000, OnReload,
                          "open connections of one address (IPv6: one /64)"),
                      IntegerKey<TNumber<1, &C::Listener, &TL::MaxRequestsPerAddress>>(
                          "MaxRequestsPerAddress", 1, 1000000, OnReload,
                          "requests of one address read and not yet answered"),
                      IntegerKey<TDuration<seconds, &C::Listener, &TL::HeaderTimeout>>(
                          "HeaderTimeoutSeconds", 1, 3600, OnReload, "the request headers must arrive within this"),
                      IntegerKey<TDuration<seconds, &C::Listener, &TL::RequestTimeout>>(
                          "RequestTimeoutSeconds", 1, 3600, OnReload, "the whole request must arrive within this"),
                      IntegerKey<TNumber<1, &C::Listener, &TL::MinBodyRate>>(
                          "MinBodyRate", 0, 1 << 30, OnReload, "bytes/s a body must keep up after its first 5 s"),
                      IntegerKey<TNumber<kMiB, &C::Listener, &TL::BodyMemoryBudget>>(
                          "BodyMemoryBudgetMiB", 1, 1 << 20, OnReload, "request bodies held by all connections"),
                      IntegerKey<TDuration<seconds, &C::Listener, &TL::DrainTimeout>>(
                          "DrainTimeoutSeconds", 0, 600, OnReload,
                          "how long what a refused client still sends is read"),
                      IntegerKey<TNumber<kMiB, &C::Listener, &TL::DrainLimit>>(
                          "DrainLimitMiB", 0, 1 << 20, OnReload, "how much of what a refused client sends is read"),
                      IntegerKey<TNumber<1, &C::Listener, &TL::CheckThreads>>(
                          "PasswordCheckThreads", 0, 256, AfterRestart, "password hashes at once; 0: one per core"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Sessions, &TSessions::MaxSessions>>(
                          "MaxSessions", 1, 100000000,
                          AfterRestart, "open sessions"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Sessions, &TSessions::MaxSessionsPerUser>>(
                          "MaxSessionsPerAccount", 1, 100000000, AfterRestart, "open sessions of one user name"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Credentials, &TCredentials::FailuresPerAddress>>(
                          "PasswordFailuresPerAddress", 1, 1000000, AfterRestart, "the failure budget of one address"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Credentials, &TCredentials::FailuresPerUser>>(
                          "PasswordFailuresPerUser", 1, 1000000, AfterRestart,
                          "the failure budget of one user name from one address"),
                      IntegerKey<TDuration<seconds, &C::Limits, &TLimits::Credentials, &TCredentials::Refill>>(
                          "PasswordFailureRefillSeconds", 1, 86400, AfterRestart,
                          "one failure given back to each budget each"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Credentials, &TCredentials::FailuresPerAccount>>(
                          "PasswordFailuresPerAccount", 1, 1000000, AfterRestart,
                          "the failure budget of one user name from every address"),
                      IntegerKey<
                          TDuration<std::chrono::minutes, &C::Limits, &TLimits::Sessions, &TSessions::MaxLifetime>>(
                          "MaxSessionLifetimeMinutes", 0, 525600, AfterRestart,
                          "a session ends this long after it opened; 0: never"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::BodyValuesPerParameter>>(
                          "BodyValuesPerParameter", 1, 100000000, AfterRestart,
                          "JSON values a request body may hold per parameter"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Delta, &TDelta::Tables>>(
                          "DeltaMaxTables",
                          1, 1000000, AfterRestart, "tables one ApplyChanges call may decode", "Limits.DeltaMax*"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Delta, &TDelta::Columns>>(
                          "DeltaMaxColumns",
                          1, 65536, AfterRestart,
                          "columns of each table", "Limits.DeltaMax*"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Delta, &TDelta::Rows>>(
                          "DeltaMaxRows",
                          1, 100000000,
                          AfterRestart,
                          "changed rows",
                          "Limits.DeltaMax*"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Delta, &TDelta::Values>>(
                          "DeltaMaxValues",
                          1, 1000000000, AfterRestart,
                          "values of the changed rows", "Limits.DeltaMax*"),
                      IntegerKey<TNumber<1, &C::Limits, &TLimits::Delta, &TDelta::Changes>>(
                          "DeltaMaxChanges",
                          1, 100000000,
                          AfterRestart,
                          "change journal entries",
                          "Limits.DeltaMax*"),
                      IntegerKey<TNumber<kMiB, &C::Limits, &TLimits::Delta, &TDelta::StreamBytes>>(
                          "DeltaMaxStreamMiB",
                          1, 1024, AfterRestart,
                          "one entry's stream, decompressed",
                          "Limits.DeltaMax*"),
                      IntegerKey<TNumber<kMiB, &C::Limits, &TLimits::Delta, &TDelta::DecodeBytes>>(
                          "DeltaDecodeMiB",
                          1, 4096, AfterRestart,
                          "the streams of one ApplyChanges call, all its entries "
                          "together, decompressed"),
                      IntegerKey<TNumber<kMiB, &C::Limits, &TLimits::ReplyCache, &TReplyCache::MaxBytes>>(
                          "ReplyCacheMiB",
                          0,
                          1 << 20, AfterRestart, "the fiscal replies kept in memory; 0: none", "Limits.ReplyCache*"),
                      IntegerKey<TDuration<seconds, &C::Limits, &TLimits::ReplyCache, &TReplyCache::TimeToLive>>(
                          "ReplyCacheSeconds", 0, 86400 * 365,
                          AfterRestart, "a kept reply's time to live; 0: until the data changes", "Limits.ReplyCache*"),
                      IntegerKey<TNumber<kMiB, &C::Limits, &TLimits::ReplyHeldWhole>>(
                          "ReplyHeldWholeMiB",
                          0, 1024,
                          AfterRestart, "a reply of rows held whole up to this, so that a failure is still a 500"),
                  },
          });
  // Written out rather than made by IntegerKey, which takes no Expected text. That text serves for
  // a wrong type and for a number outside the bounds alike, so 3601 gives the same message as
  // "ten".
  schema.push_back({
      .Name = "Service",
      .Description = "the headless service",
      .Keys = {{.Name = "ShutdownTimeout",
                .Type = Integer,
                .Description = "s a headless stop lets running requests finish",
                .Min = 0,
                .Max = 3600,
                .Expected = "expected a number of seconds from 0 to 3600",
                .Set = &TDuration<seconds, &C::ShutdownTimeout>::Set,
                .Get = &TDuration<seconds, &C::ShutdownTimeout>::Get}},
  });
  // Both keys are Text, so ReadValue refuses an empty string before a setter sees it. Access is
  // not a Path, because ReadValue would then resolve its special words as file names too.
  schema.push_back({
      .Name = "Log",
      .Description = "the logs",
      .Keys = {{.Name = "Access",
                .Type = Text,
                .Description = "the access log: stdout, off or a file",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      const std::string& target = TextOf(value);
                      // The two special words are compared first and kept as they are; any other
                      // text is taken as a file and resolved here. That needs c.File to be set
                      // before this section is read: with an empty c.File a relative name stays
                      // relative.
                      c.AccessLog = target == kAccessLogOff || target == kAccessLogStdout
                                        ? target
                                        : ResolvedPath(c.File, target).string();
                    },
                .Get = [](const C& c) -> TConfigValue {
                  if (c.AccessLog.empty()) return {};
                  return c.AccessLog;
                }},
               {.Name = "AccessFormat",
                .Type = Text,
                .Description = "combined (nginx's), combined_duration (then the microseconds taken) or json",
                .Expected = "expected \"combined\", \"combined_duration\" or \"json\"",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // The result is empty for an unknown word and must be tested before it is
                      // dereferenced. The key's Expected text covers a wrong type or an empty
                      // string; this message covers a word that is no format and repeats it.
                      const auto format = log::ParseAccessFormat(TextOf(value));
                      if (!format)
                        throw EConfigValueError("unknown format \"" + TextOf(value) +
                                                "\" (expected combined, combined_duration or json)");
                      c.AccessFormat = *format;
                    },
                .Get = [](const C& c) -> TConfigValue { return std::string(log::AccessFormatName(c.AccessFormat)); }}},
  });
  // The setters fill c.Accounts.back(), so the reader must append an account before it reads each
  // table of the list; back() on an empty list is undefined. The keys have no Get. They therefore
  // have no default to show, and the two reload functions at the end pass over them.
  schema.push_back({
      .Name = "RemoteAccounts",
      .Description = "the accounts, in order; the first whose user and password match wins",
      .Keys = {{.Name = "User",
                .Type = String,
                .Description = "the user name",
                .Missing = "missing user name",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // Missing catches an absent key, this an empty one; both give the same text,
                      // so the user sees one problem either way.
                      if (TextOf(value).empty()) throw EConfigValueError("missing user name");
                      c.Accounts.back().User = TextOf(value);
                    }},
               {.Name = "Role",
                .Type = String,
                .Description = "admin, desenv, application or a role of your own",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // Sessions store an account's roles one per line.
                      for (const unsigned char ch : TextOf(value))
                        if (ch < 0x20 || ch == 0x7F) throw EConfigValueError("a role is one line of printable text");
                      // The loop compares unsigned bytes, so UTF-8 letters pass while a tab, a
                      // line feed or DEL is refused. An empty role passes the loop and is stored.
                      c.Accounts.back().Role = TextOf(value);
                    }},
               {.Name = "Password",
                .Type = String,
                .Description = "a hash from --hash-password; empty: the account admits nobody",
                .Set =
                    [](C& c, const TConfigValue& value) {
                      // Returning early leaves the account's Password unset instead of treating
                      // the empty text as a malformed hash.
                      if (TextOf(value).empty()) return;
                      // The parsed hash is stored, not the text. A failed parse leaves the field
                      // empty and the setter throws, so the text of the refused value does not
                      // appear in the message.
                      c.Accounts.back().Password = rpc::ParsePasswordHash(TextOf(value));
                      if (!c.Accounts.back().Password)
                        throw EConfigValueError(
                            "not a password hash (expected pbkdf2-sha256$<iterations>$<salt>$<key>; "
                            "make one with corvalis-ws --hash-password)");
                    },
                .Secret = true}},
      .List = true,
  });
  return schema;
}

}  // namespace

const std::vector<TConfigSection>& ConfigSchema() {
  // Built at the first call, once even when threads race for it, and not changed afterwards. The
  // pointers FindSection and FindKey return therefore stay valid while the program runs.
  static const std::vector<TConfigSection> schema = MakeSchema();
  return schema;
}

// Names are compared exactly, so "http" does not find "HTTP". An unknown name gives null, which
// the caller has to test.
const TConfigSection* FindSection(std::string_view name) {
  for (const auto& section : ConfigSchema())
    if (section.Name == name) return &section;
  return nullptr;
}

// The section's own keys win: in [Sessions], Store is found here and Server in [Database]. The key
// returned for Server is the very entry of [Database], so its description and default are shared.
const TConfigKey* FindKey(const TConfigSection& section, std::string_view name) {
  for (const auto& key : section.Keys)
    if (key.Name == name) return &key;
  // The recursion ends after one step because [Database] does not set ConnectionKeys itself. The
  // dereference relies on a section of exactly that name being in the schema.
  return section.ConnectionKeys ? FindKey(*FindSection("Database"), name) : nullptr;
}

// Get on a fresh configuration comes first, so the initial values of TConfiguration are the
// defaults and need not be repeated in the schema. Default serves keys without a Get, such as
// DriverID with "SQLite". No value is returned when neither gives one, as for the database
// Password or for HTTPS.Port without HTTPS.
TConfigValue DefaultValue(const TConfigKey& key) {
  if (key.Get) return key.Get(TConfiguration{});
  if (!key.Default.empty()) return std::string(key.Default);
  return {};
}

// Combines two sources in schema order: a section's Changed, for settings that cannot be compared
// key by key, and then its keys marked AfterRestart. Call it before KeepWhatNeedsARestart, which
// overwrites differing values in `next` and so hides those changes.
std::vector<std::string> ChangedNeedingRestart(const TConfiguration& was, const TConfiguration& next) {
  std::vector<std::string> names;
  // Adds a name unless it is already there, which is what merges keys with a common ReportAs. The
  // first occurrence decides the position.
  const auto name = [&](std::string text) {
    if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(std::move(text));
  };
  for (const auto& section : ConfigSchema()) {
    if (section.Changed && section.Changed(was, next)) name(std::string(section.Name));
    for (const auto& key : section.Keys) {
      // Keys without a Get, like those of a connection, cannot be compared here and depend on
      // their section's Changed.
      if (key.Effect != AfterRestart || !key.Get) continue;
      const TConfigValue before = key.Get(was), after = key.Get(next);
      // No value on either side means that the part holding the key is absent there. When HTTPS is
      // added, for example, Port is skipped and the section's Changed has already named "HTTPS".
      if (std::holds_alternative<std::monostate>(before) || std::holds_alternative<std::monostate>(after) ||
          before == after)
        continue;
      name(key.ReportAs.empty() ? std::string(section.Name) + "." + std::string(key.Name) : std::string(key.ReportAs));
    }
  }
  return names;
}

// Puts the running values of restart-bound keys back into a newly read configuration, so that
// `next` describes what the process really uses while its other settings take effect. A key needs
// both Get and Set for this. The connection keys have neither, so the Database and SessionDatabase
// of `next` stay as they were read.
void KeepWhatNeedsARestart(const TConfiguration& running, TConfiguration& next) {
  for (const auto& section : ConfigSchema())
    for (const auto& key : section.Keys) {
      if (key.Effect != AfterRestart || !key.Get || !key.Set) continue;
      const TConfigValue kept = key.Get(running);
      // Both sides must have a value. If `next` has no HTTPS, setting the running port would write
      // through an empty optional; if the running configuration has none, there is nothing to
      // carry over.
      if (!std::holds_alternative<std::monostate>(kept) && !std::holds_alternative<std::monostate>(key.Get(next)))
        key.Set(next, kept);
    }
}

}  // namespace corvalis::host
