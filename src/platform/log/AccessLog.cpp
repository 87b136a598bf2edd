#include "platform/log/AccessLog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/json/JSONWriter.h"
#include "platform/log/Logger.h"
#include "platform/text/AsciiText.h"
#include "platform/text/Base64.h"

namespace corvalis::log {
namespace {

void AppendField(std::string& out, std::string_view text) {
  if (text.empty()) out += '-';
  else AppendEscaped(out, text);
}

// Query parameter names whose values are sessions or credentials.
bool IsSecretName(std::string_view name) {
  for (const char* secret : {"sid", "dssession", "session", "sessionid", "password", "passwd", "pwd", "pass", "token",
                             "access_token", "auth", "authorization", "secret", "apikey", "api_key", "key"})
    if (text::SameTextAscii(name, secret)) return true;
  return false;
}

bool CarriesSecret(std::string_view query) {
  while (!query.empty()) {
    const auto end = query.find('&');
    std::string_view parameter = query.substr(0, end);
    const auto equals = parameter.find('=');
    // Names may arrive percent-encoded or with a case trick; both are undone before comparing.
    std::string name;
    std::string_view raw = parameter.substr(0, equals);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        name += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        name += raw[i] == '+' ? ' ' : raw[i];
      }
    }
    if (IsSecretName(name)) return true;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return false;
}

std::string BasicUser(std::string_view authorization) {
  // Read as the authentication reads it: tabs count like blanks.
  if (!authorization.starts_with("Basic")) return {};
  authorization.remove_prefix(5);
  const auto bytes = text::DecodeBase64(text::Trim(authorization));
  if (!bytes) return {};
  const std::string decoded(bytes->begin(), bytes->end());
  const auto colon = decoded.find(':');
  return colon == std::string::npos ? std::string() : decoded.substr(0, colon);
}

// The time as the combined format writes it; the text is kept per thread for the second it
// names, since a busy thread formats many lines within one.
void AppendTime(std::string& out, std::chrono::system_clock::time_point when) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[64];
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  if (seconds != cachedSecond) {
    std::tm local{};
    localtime_r(&seconds, &local);
    const int offset = static_cast<int>(local.tm_gmtoff / 60);  // minutes east of UTC
    std::snprintf(cached, sizeof cached, "[%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d]", local.tm_mday,
                  kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', std::abs(offset) / 60 % 100, std::abs(offset) % 60);
    cachedSecond = seconds;
  }
  out += cached;
}

// The time as nginx's $time_iso8601 writes it: local, with the offset.
void AppendIsoTime(std::string& out, std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  const int offset = static_cast<int>(local.tm_gmtoff / 60);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                std::abs(offset) / 60 % 100, std::abs(offset) % 60);
  out += text;
}

// A URL (the request target or a Referer) with what could give a session or an account away
// taken out: a query that carries one, and the user information of an absolute URL.
void AppendUrl(std::string& out, std::string_view url) {
  const auto question = url.find('?');
  std::string_view path = url.substr(0, question);
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    const auto authority = path.substr(scheme + 3);
    const auto at = authority.substr(0, authority.find('/')).rfind('@');
    if (at != std::string_view::npos) {
      AppendEscaped(out, path.substr(0, scheme + 3));
      path = authority.substr(at + 1);
    }
  }
  AppendEscaped(out, path);
  if (question == std::string_view::npos) return;
  const std::string_view query = url.substr(question + 1);
  if (CarriesSecret(query)) {
    out += "?[redacted]";
  } else {
    out += '?';
    AppendEscaped(out, query);
  }
}

std::string_view ProtocolOf(const http::TWebRequest& request) {
  return request.Version == 10 ? "HTTP/1.0" : "HTTP/1.1";
}

// The line as JSON: the same fields, escaped and redacted as in the combined form.
std::string FormatJsonLine(const http::TRequestRecord& record) {
  const http::TWebRequest* request = record.Request;
  std::string line = "{\"time\":\"";
  AppendIsoTime(line, record.Received);
  line += '"';
  // Each text as the combined form writes it (escaped, redacted), then as a JSON string.
  const auto member = [&line](std::string_view name, const auto& write) {
    std::string field;
    write(field);
    line += ",\"";
    line += name;
    line += "\":";
    json::AppendJSONString(line, field);
  };
  const std::string_view referer = request ? request->GetHeader("Referer") : std::string_view();
  member("remote_addr", [&](std::string& out) { AppendEscaped(out, record.RemoteAddr); });
  member("remote_user", [&](std::string& out) {
    if (request) AppendEscaped(out, BasicUser(request->GetHeader("Authorization")));
  });
  member("method", [&](std::string& out) {
    if (request) AppendEscaped(out, request->Method);
  });
  member("uri", [&](std::string& out) {
    if (request) AppendUrl(out, request->Target);
  });
  member("protocol", [&](std::string& out) {
    if (request) out += ProtocolOf(*request);
  });
  line += ",\"status\":" + std::to_string(record.Status);
  line += ",\"body_bytes_sent\":" + std::to_string(record.BodyBytes);
  member("referer", [&](std::string& out) {
    if (!referer.empty()) AppendUrl(out, referer);
  });
  member("user_agent", [&](std::string& out) {
    if (request) AppendEscaped(out, request->GetHeader("User-Agent"));
  });
  line += ",\"duration_us\":" + std::to_string(record.Duration.count()) + "}";
  return line;
}

}  // namespace

namespace {
constexpr std::pair<TAccessFormat, std::string_view> kFormatNames[] = {
    {TAccessFormat::Combined, "combined"},
    {TAccessFormat::CombinedDuration, "combined_duration"},
    {TAccessFormat::Json, "json"},
};
}  // namespace

std::optional<TAccessFormat> ParseAccessFormat(std::string_view name) {
  for (const auto& [format, text] : kFormatNames)
    if (text == name) return format;
  return std::nullopt;
}

std::string_view AccessFormatName(TAccessFormat format) {
  for (const auto& [known, text] : kFormatNames)
    if (known == format) return text;
  return "combined";
}

std::string FormatAccessLine(const http::TRequestRecord& record, TAccessFormat format) {
  if (format == TAccessFormat::Json) return FormatJsonLine(record);
  const http::TWebRequest* request = record.Request;
  std::string line;
  line.reserve(256);
  AppendField(line, record.RemoteAddr);
  line += " - ";
  AppendField(line, request ? BasicUser(request->GetHeader("Authorization")) : std::string());
  line += ' ';
  AppendTime(line, record.Received);
  line += " \"";
  if (request) {
    AppendEscaped(line, request->Method);
    line += ' ';
    AppendUrl(line, request->Target);
    line += ' ';
    line += ProtocolOf(*request);
  } else {
    line += '-';
  }
  line += "\" " + std::to_string(record.Status) + ' ';
  line += record.BodyBytes ? std::to_string(record.BodyBytes) : "-";
  line += " \"";
  const std::string_view referer = request ? request->GetHeader("Referer") : std::string_view();
  if (referer.empty()) line += '-';
  else AppendUrl(line, referer);
  line += "\" \"";
  AppendField(line, request ? request->GetHeader("User-Agent") : std::string_view());
  line += '"';
  if (format == TAccessFormat::CombinedDuration) line += ' ' + std::to_string(record.Duration.count());
  return line;
}

TAccessLog::TAccessLog(std::string target, TAccessFormat format) : FTarget(std::move(target)), FFormat(format) {
  FFile = Open();
  if (FFile < 0) throw EAccessLogError("Cannot open the access log \"" + FTarget + "\": " + std::strerror(errno));
  FThread = std::thread([this] { Run(); });
}

TAccessLog::~TAccessLog() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FStopping = true;
  FWake.notify_one();
  FThread.join();
  if (FFile > STDOUT_FILENO) ::close(FFile);
}

int TAccessLog::Open() const {
  if (FTarget == kStandardOutput) return STDOUT_FILENO;
  return ::open(FTarget.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

void TAccessLog::Write(std::string_view line) {
  {
    std::lock_guard lock(FLock);
    if (FPending.size() + line.size() + 1 > kMaxPending) {
      FDropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const bool wasEmpty = FPending.empty();
    FPending.append(line);
    FPending += '\n';
    ++FQueued;
    if (!wasEmpty) return;  // the writer was woken for the first line already
  }
  FWake.notify_one();
}

void TAccessLog::Reopen() {
  FReopen = true;
  FWake.notify_one();
}

void TAccessLog::Flush() {
  std::unique_lock lock(FLock);
  const auto target = FQueued;
  FWritten.wait(lock, [&] { return FDone >= target; });
}

// Writes in pieces no larger than a pipe takes at once after it polls writable, so that a
// reader that stopped reading (a pipe never drained) holds the writer only until the log is
// destroyed, and then at most kStopPatience.
void TAccessLog::WriteOut(std::string_view batch) {
  constexpr std::size_t kPiece = 4096;
  constexpr int kPollMs = 100;
  auto stalled = std::chrono::steady_clock::duration::zero();
  while (!batch.empty()) {
    pollfd ready{FFile, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, kPollMs);
    if (polled == 0) {
      stalled += std::chrono::milliseconds(kPollMs);
      if (FStopping.load() && stalled >= kStopPatience) return;
      continue;
    }
    if (polled < 0 && errno == EINTR) continue;
    const auto n = ::write(FFile, batch.data(), std::min(batch.size(), kPiece));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // a full disk or a closed pipe: the lines are lost, the service goes on
    batch.remove_prefix(static_cast<std::size_t>(n));
    stalled = {};
  }
}

void TAccessLog::Run() {
  std::string batch;
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [&] { return FStop || !FPending.empty() || FReopen.load(); });
    batch.swap(FPending);
    const auto lines = FQueued;
    const bool stop = FStop;
    lock.unlock();
    if (FReopen.exchange(false) && FTarget != kStandardOutput) {
      // On failure the old file stays in use; writing to it is better than losing the lines.
      if (const int file = Open(); file >= 0) {
        ::close(FFile);
        FFile = file;
      }
    }
    WriteOut(batch);
    batch.clear();
    // Lines that come meanwhile gather into one write.
    if (!FStopping.load()) std::this_thread::sleep_for(kBatchInterval);
    lock.lock();
    FDone = lines;
    FWritten.notify_all();
    if (stop && FPending.empty()) return;
  }
}

}  // namespace corvalis::log
