#pragma once
// The configuration file: one TOML file with [Database], [[RemoteAccounts]] and [Limits].
// Relative paths in it are relative to the file. Errors name the file and the key and
// never carry a secret.
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "host/HttpSections.h"
#include "host/Limits.h"
#include "platform/db/DatabaseConnection.h"
#include "server/RemoteAccounts.h"

namespace corvalis::host {

class EConfigurationError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TConfiguration {
  db::ConnectionParams Database;
  server::TRemoteAccounts Accounts;
  TLimits Limits;
  // [Service] ShutdownTimeout: how long a headless stop lets running requests finish.
  std::chrono::seconds ShutdownTimeout{30};
  // [HTTP] Enabled and [HTTPS]; the other [HTTP] keys are in Limits.Listener.
  THttpSections Http;
  std::filesystem::path File;  // where it was read from, for messages
};

TConfiguration LoadConfiguration(const std::filesystem::path& file);

}  // namespace corvalis::host
