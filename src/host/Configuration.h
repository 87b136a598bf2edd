#pragma once
// The configuration file: one TOML file with [Database], [[RemoteAccounts]], [Limits],
// [Service], [Sessions], [Web] and [Log].
// Relative paths in it are relative to the file. Errors name the file and the key and
// never carry a secret.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HttpSections.h"
#include "host/Limits.h"
#include "platform/db/DatabaseConnection.h"
#include "server/RemoteAccounts.h"

namespace corvalis::host {

class EConfigurationError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kAccessLogOff = "off";
inline constexpr const char* kAccessLogStdout = "stdout";

struct TConfiguration {
  db::ConnectionParams Database;
  server::TRemoteAccounts Accounts;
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
  // [HTTP] Enabled and [HTTPS]; the other [HTTP] keys are in Limits.Listener.
  THttpSections Http;
  std::filesystem::path File;  // where it was read from, for messages
};

// Throws EConfigurationError with the first problem. With `problems`, each section is read on
// its own and every problem goes there, one line each, instead of being thrown; what the
// returned configuration holds is then of use only when no problem was found.
TConfiguration LoadConfiguration(const std::filesystem::path& file, std::vector<std::string>* problems = nullptr);

}  // namespace corvalis::host
