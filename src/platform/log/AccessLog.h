#pragma once
// The access log: one line per reply in nginx's combined format, the request's own protocol
// version included:
//   ::1 - admin [15/Dec/2026:18:05:55 +0000] "GET /healthz HTTP/1.1" 200 3 "-" "curl/7.88.1"
// optionally followed by the time taken in microseconds (" 412"), or as JSON lines with the
// same fields (TAccessFormat).
// The user is the Basic user name (never the password). A query string that carries a session
// id or a credential (a parameter named sid, dssession, password, token, ...) is written as
// "?[redacted]"; headers other than Referer and User-Agent are never written. Text from the
// request is escaped as \xHH (control and non-ASCII bytes), \" and \\. The time is local, with
// English month names whatever the locale.
//
// Writing never waits for the output: lines go to a buffer that a thread of the log's own
// writes out, at most every kBatchInterval. Past kMaxPending bytes waiting, lines are dropped (and counted) instead.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/RequestRecord.h"

namespace corvalis::log {

class EAccessLogError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TAccessFormat {
  Combined,          // "combined": exactly nginx's, for the parsers made for it
  CombinedDuration,  // "combined_duration": combined, then the microseconds taken
  Json,              // "json": one object per line: time, remote_addr, remote_user, method, uri,
                     //   protocol, status, body_bytes_sent, referer, user_agent, duration_us
};

// The format named so in the configuration; none for another name.
std::optional<TAccessFormat> ParseAccessFormat(std::string_view name);
std::string_view AccessFormatName(TAccessFormat format);

std::string FormatAccessLine(const http::TRequestRecord& record, TAccessFormat format = TAccessFormat::Combined);

class TAccessLog {
public:
  static constexpr std::size_t kMaxPending = 8 * 1024 * 1024;
  static constexpr const char* kStandardOutput = "-";
  // On destruction, how long the writer waits for an output that takes nothing.
  static constexpr std::chrono::seconds kStopPatience{2};
  // The writer writes at most this often: lines arriving meanwhile go out in one write.
  static constexpr std::chrono::milliseconds kBatchInterval{10};

  // `target`: kStandardOutput, or a file opened for appending (created with mode 0640).
  // EAccessLogError when the file cannot be opened.
  explicit TAccessLog(std::string target, TAccessFormat format = TAccessFormat::Combined);
  ~TAccessLog();  // writes what is waiting, then ends the thread
  TAccessLog(const TAccessLog&) = delete;
  TAccessLog& operator=(const TAccessLog&) = delete;

  void Write(std::string_view line);  // one line, without its line feed; thread-safe
  void Observe(const http::TRequestRecord& record) { Write(FormatAccessLine(record, FFormat)); }
  // The file is closed and opened again by its name before the next write (after logrotate
  // moved it). Safe from any thread; does not block. On standard output it does nothing.
  void Reopen();
  // Waits until what was written so far is out (for tests and the shutdown).
  void Flush();

  std::uint64_t Dropped() const { return FDropped.load(std::memory_order_relaxed); }

private:
  void Run();
  void WriteOut(std::string_view batch);
  int Open() const;

  const std::string FTarget;
  const TAccessFormat FFormat;
  int FFile = -1;  // the writer thread's, after construction
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FWritten;
  std::string FPending;
  std::uint64_t FQueued = 0;  // lines handed to the buffer so far
  std::uint64_t FDone = 0;    // lines written out so far
  bool FStop = false;
  std::atomic<bool> FReopen{false};
  std::atomic<bool> FStopping{false};
  std::atomic<std::uint64_t> FDropped{0};
  std::thread FThread;
};

}  // namespace corvalis::log
