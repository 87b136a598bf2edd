/*
 * Writes log messages to standard error, or to a sink while one is set. Write splits a message
 * into lines and hands them on under one lock, which also guards the sink and keeps the lines of a
 * message together. A line gets a severity prefix when standard error is the journal, otherwise a
 * UTC time and a level word. AppendEscaped, Quoted and the rate limit stand apart: Write calls
 * none of them.
 */
#include "platform/log/Logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace corvalis::log {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

TLogCapture::TSink& Sink() {
  static TLogCapture::TSink sink;
  return sink;
}

// Asked once per process: a later redirection of standard error is not noticed.
bool Journal() {
  static const bool journal = StandardErrorIsJournal();
  return journal;
}

void WriteAll(std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to tell it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Our own message: only what could end the line or upset a terminal is escaped.
void AppendMessage(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 stays readable. Quotes and backslashes pass too; escaping
    // them here would double the escapes that Quoted put in.
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run of characters that stay as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Unsigned, because a byte such as 0xE9 in a signed char would give a negative index into
    // kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (c != '"' && c != '\\' && byte >= 0x20 && byte < 0x7F) continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out.append(text.substr(plain));
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text);
  return out + "\"";
}

std::string_view LevelWord(TLevel level) {
  switch (level) {
    case TLevel::Error: return "error";
    case TLevel::Warning: return "warning";
    case TLevel::Notice: return "notice";
    case TLevel::Info: return "info";
  }
  return "info";
}

std::string FormatLogLine(TLevel level, std::string_view message, bool journal,
                          std::chrono::system_clock::time_point when) {
  std::string line;
  if (journal) {
    line += '<';
    // Makes a single character, so it relies on level values from 0 to 9.
    line += static_cast<char>('0' + static_cast<int>(level));
    line += '>';
  } else {
    const auto since = when.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    line = stamp;
    line += LevelWord(level);
    line += ": ";
  }
  AppendMessage(line, message);
  return line;
}

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  // A child process inherits the variable even when its standard error was redirected, so device
  // and inode must match as well.
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

void Write(TLevel level, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  std::string text;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= message.size();) {
    auto end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    // Empty lines are dropped, so a message with a blank line between two others gives two lines,
    // but an empty message still gives one empty line.
    if (end > start || message.empty()) lines.push_back(message.substr(start, end - start));
    start = end + 1;
  }
  std::lock_guard lock(SinkLock());
  if (Sink()) {
    // The sink runs with the lock held, so it must not call Write or end the capture itself.
    for (const auto line : lines) Sink()(level, line);
    return;
  }
  for (const auto line : lines) text += FormatLogLine(level, line, Journal(), now) + "\n";
  WriteAll(text);
}

TLogCapture::TLogCapture(TSink sink) {
  std::lock_guard lock(SinkLock());
  Sink() = std::move(sink);
}

TLogCapture::~TLogCapture() {
  std::lock_guard lock(SinkLock());
  // Clears the sink instead of putting an earlier one back, so captures do not nest.
  Sink() = nullptr;
}

bool TRateLimit::Pass(std::uint64_t& skipped, Clock::time_point now) {
  std::lock_guard lock(FLock);
  // FLast moves only when a call passes, so a steady stream still gets one through per interval.
  // With an interval of 10 s and calls at 0, 3, 7 and 12 s, the first passes, the next two are
  // counted, and the last passes with skipped set to 2. On false, skipped is left untouched.
  if (FAny && now - FLast < FInterval) {
    ++FSkipped;
    return false;
  }
  FAny = true;
  FLast = now;
  skipped = FSkipped;
  FSkipped = 0;
  return true;
}

}  // namespace corvalis::log
