/*
 * Loads the configuration once, then tries to make the application until it succeeds, the retry
 * time is spent or a stop signal arrives. The pauses are spent waiting for those signals, so a
 * stop takes effect at once and not after the pause.
 */
#include "host/StartupWait.h"

#include <csignal>
#include <ctime>

#include "platform/db/ConnectionOptions.h"
#include "platform/log/Logger.h"

namespace corvalis::host {
namespace {

// What an attempt to connect may take beyond the pause before it, for the manager's timeout.
constexpr std::chrono::seconds kAttemptAllowance{60};

// Waits `pause` for SIGINT or SIGTERM; true when one came.
bool StopRequestedWithin(std::chrono::milliseconds pause) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    // The time left is worked out anew from a fixed end, so a wait interrupted by another signal
    // neither ends the pause early nor lengthens it.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    const int signal = sigtimedwait(&set, nullptr, &wait);
    // sigtimedwait has taken the signal off the pending set, so the caller must act on true; it
    // will not be delivered again.
    if (signal == SIGINT || signal == SIGTERM) return true;
    if (signal < 0 && errno == EAGAIN) return false;
  }
}

std::string Seconds(std::chrono::milliseconds span) {
  // Rounds to the nearest tenth: 1250 ms gives 13 tenths, "1.3 s", and 10000 ms gives "10 s".
  const auto tenths = (span.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace

std::chrono::milliseconds RetryPause(int attempt) {
  auto pause = kFirstPause;
  // Gives 500, 1000, 2000, 4000 and 8000 ms, then 16000 cut to 10000 from the sixth attempt on.
  // Stopping at the ceiling keeps a high attempt number from overflowing.
  for (int i = 1; i < attempt && pause < kLongestPause; ++i) pause *= 2;
  return std::min(pause, kLongestPause);
}

std::unique_ptr<TApplication> StartWhenDatabaseAnswers(const std::optional<std::filesystem::path>& configFile,
                                                       const std::filesystem::path& programFolder,
                                                       std::optional<int> httpsPort, const TServiceNotifier& notifier) {
  const TConfiguration configuration = LoadStartConfiguration(configFile, programFolder, httpsPort);
  // Counted from before the first attempt, so slow failures use up the time too; with a
  // StartupRetry of zero the first failure is final.
  const auto deadline = std::chrono::steady_clock::now() + configuration.StartupRetry;
  for (int attempt = 1;; ++attempt) {
    try {
      return MakeApplication(configuration, programFolder, true, httpsPort);
    } catch (const db::EConnectionOptionError&) {
      throw;  // a setting, not an outage: waiting changes nothing
    } catch (const db::EDatabaseError& e) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw;
      // The last pause is cut to the time left, which still allows one attempt at the deadline.
      const auto pause = std::min(RetryPause(attempt), left);
      log::Warning("the database does not answer (attempt " + std::to_string(attempt) + "): " + e.what() +
                   "; trying again in " + Seconds(pause) + ", for " + Seconds(left) + " more at most");
      notifier.Send("STATUS=waiting for the database (attempt " + std::to_string(attempt) + ")\nEXTEND_TIMEOUT_USEC=" +
                    std::to_string(std::chrono::microseconds(pause + kAttemptAllowance).count()));
      if (StopRequestedWithin(pause)) {
        notifier.Stopping();
        log::Notice("stopped while waiting for the database");
        return nullptr;
      }
    }
  }
}

}  // namespace corvalis::host
