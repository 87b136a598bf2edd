#pragma once
// The service's own log: what happens to it (start, reload, stop, failures an operator must
// see), one line per event on standard error, written with one write so that lines of several
// threads never mix. Under systemd's journal (JOURNAL_STREAM names standard error) each line
// starts with its syslog priority ("<3>"), which the journal takes as the line's level;
// elsewhere with an ISO 8601 time (UTC) and the level as a word:
//   2026-12-18T10:54:23.120Z error: database failure in TCorvalisFiscal.NCM: ...
// Messages never carry a secret: callers name keys and accounts, never passwords or values.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::log {

// The syslog priorities the journal reads from the prefix.
enum class TLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

std::string_view LevelWord(TLevel level);

// One line as standard error gets it, without its line feed.
std::string FormatLogLine(TLevel level, std::string_view message, bool journal,
                          std::chrono::system_clock::time_point when);

// Whether JOURNAL_STREAM ("device:inode") names the file that descriptor 2 is.
bool StandardErrorIsJournal();

// Appends `text` with '"' and '\' escaped by a backslash and control and non-ASCII bytes as
// \xHH: outside text in a log line, here and in the access log.
void AppendEscaped(std::string& out, std::string_view text);

// Text from outside (a user name) as a message may carry it: in quotes, with quotes,
// backslashes, control and non-ASCII bytes escaped, so that it can neither end the line nor
// pass for another field.
std::string Quoted(std::string_view text);

// Writes the event. Thread-safe. A message of several lines gives one log line each; other
// control characters are escaped.
void Write(TLevel level, std::string_view message);
inline void Error(std::string_view message) { Write(TLevel::Error, message); }
inline void Warning(std::string_view message) { Write(TLevel::Warning, message); }
inline void Notice(std::string_view message) { Write(TLevel::Notice, message); }
inline void Info(std::string_view message) { Write(TLevel::Info, message); }

// While one lives, events go to `sink` instead of standard error (tests).
class TLogCapture {
public:
  using TSink = std::function<void(TLevel, std::string_view)>;
  explicit TLogCapture(TSink sink);
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
};

// At most one event of a kind per `interval`; those in between are only counted, and the
// next one that passes says how many were left out. Thread-safe.
class TRateLimit {
public:
  using Clock = std::chrono::steady_clock;
  explicit TRateLimit(std::chrono::milliseconds interval) : FInterval(interval) {}
  // Whether to write now; `skipped` gets how many were held back since the last one written.
  bool Pass(std::uint64_t& skipped, Clock::time_point now = Clock::now());

private:
  const std::chrono::milliseconds FInterval;
  std::mutex FLock;
  bool FAny = false;
  Clock::time_point FLast;
  std::uint64_t FSkipped = 0;
};

}  // namespace corvalis::log
