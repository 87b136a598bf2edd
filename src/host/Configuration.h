#pragma once
// The configuration file: one TOML file with [Database], [[RemoteAccounts]], [Limits],
// [Service], [Sessions], [HTTP], [HTTPS], [Web] and [Log], whose keys ConfigSchema.h declares.
// Relative paths in it are relative to the file. Errors name the file and the key and never
// carry a secret.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DatabaseConnection.h"
#include "platform/http/ListenerSettings.h"
#include "platform/log/AccessLog.h"
#include "platform/rpc/MethodServer.h"
#include "platform/rpc/ReplyCache.h"
#include "platform/rpc/SessionManager.h"
#include "server/CredentialGate.h"
#include "server/RemoteAccounts.h"
#include "services/CorvalisWS.h"

namespace corvalis::host {

class EConfigurationError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kAccessLogOff = "off";
inline constexpr const char* kAccessLogStdout = "stdout";

// The [Limits] keys that are not the listener's; each has the default of the structure it fills.
struct TLimits {
  rpc::TSessionLimits Sessions;
  server::TCredentialGateSettings Credentials;
  std::size_t BodyValuesPerParameter = rpc::kDefaultBodyValuesPerParameter;
  std::size_t ReplyHeldWhole = rpc::kDefaultReplyHeldWhole;
  services::TDeltaLimits Delta;
  rpc::TReplyCacheSettings ReplyCache;
};

struct THttpsSettings {
  int Port = 0;                         // required in the file
  std::filesystem::path Certificate;    // PEM, the chain
  std::filesystem::path PrivateKey;     // PEM
  std::string StrictTransportSecurity;  // the header's value on every HTTPS reply; none when empty
};

struct THttpSections {
  bool HttpEnabled = true;  // [HTTP] Enabled
  // [HTTP] ListenAddresses: the addresses HTTP and HTTPS listen on; empty: every IPv4 and
  // IPv6 address.
  std::vector<std::string> ListenAddresses;
  std::optional<THttpsSettings> Https;  // [HTTPS]; none: no HTTPS listener
};

struct TConfiguration {
  db::ConnectionParams Database;
  // [Database] StartupRetrySeconds: how long a start waits for a database that does not answer
  // yet, trying again with growing pauses; zero: the first failure ends the start.
  std::chrono::seconds StartupRetry{0};
  server::TRemoteAccounts Accounts;
  // The listener's settings: its [Limits] keys and [HTTP]'s per-connection keys.
  http::TListenerSettings Listener;
  TLimits Limits;
  // [Sessions] Store = "PostgreSQL": the PostgreSQL database the sessions are shared in (the
  // [Sessions] connection keys, else [Database]); none: the sessions live in memory.
  std::optional<db::ConnectionParams> SessionDatabase;
  // [Service] ShutdownTimeout: how long a headless stop lets running requests finish.
  std::chrono::seconds ShutdownTimeout{30};
  // [Web] Folder: where the web content (templates/, js/, static files) lies and the proxy
  // script is written; empty: beside the program.
  std::filesystem::path WebFolder;
  // [Log] Access: kAccessLogOff, kAccessLogStdout or a file; empty: not set (standard output
  // when headless, off in the window).
  std::string AccessLog;
  log::TAccessFormat AccessFormat = log::TAccessFormat::Combined;  // [Log] AccessFormat
  THttpSections Http;
  std::filesystem::path File;  // where it was read from, absolute, for messages
};

// Throws EConfigurationError with the first problem. With `problems`, each key and each section
// is read on its own and every problem goes there, one line each, instead of being thrown (a file
// that is missing, unreadable, empty or not TOML still throws); what the returned configuration
// holds is then of use only when no problem was found.
TConfiguration LoadConfiguration(const std::filesystem::path& file, std::vector<std::string>* problems = nullptr);

}  // namespace corvalis::host
