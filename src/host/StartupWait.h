#pragma once
// The headless start: the configuration, then the application. While the database does not
// answer, and [Database] StartupRetrySeconds allows, the application is made again after a
// pause that grows from kFirstPause to kLongestPause; each failure is logged and told to the
// service manager (STATUS=, and EXTEND_TIMEOUT_USEC so that its start timeout covers the wait).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/Application.h"
#include "host/ServiceNotifier.h"

namespace corvalis::host {

inline constexpr std::chrono::milliseconds kFirstPause{500};
inline constexpr std::chrono::milliseconds kLongestPause{10000};

// The pause before attempt `attempt` + 1 (1: after the first failure).
std::chrono::milliseconds RetryPause(int attempt);

// Null when SIGINT or SIGTERM came while it waited (they must be blocked, BlockStopSignals).
// Throws the last failure once the time is spent, and any other failure at once.
std::unique_ptr<TApplication> StartWhenDatabaseAnswers(const std::optional<std::filesystem::path>& configFile,
                                                       const std::filesystem::path& programFolder,
                                                       std::optional<int> httpsPort, const TServiceNotifier& notifier);

}  // namespace corvalis::host
