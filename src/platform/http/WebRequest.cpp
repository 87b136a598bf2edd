/*
 * Reads headers, host and port out of a received request, and decodes percent escapes. Header
 * lookups scan the list in arrival order and ignore ASCII case. Host and ServerPort both go
 * through SplitHost, so they agree on where the port begins.
 */
#include "platform/http/WebRequest.h"

#include <charconv>

#include "platform/text/AsciiText.h"

namespace corvalis::http {

// The view points into Headers, so it is valid only while that list is unchanged. An empty result
// can also mean a header with an empty value; HasHeader tells the two apart.
std::string_view TWebRequest::GetHeader(std::string_view name) const {
  for (const auto& [key, value] : Headers)
    if (text::SameTextAscii(key, name)) return value;
  return {};
}

bool TWebRequest::HasHeader(std::string_view name) const {
  for (const auto& header : Headers)
    if (text::SameTextAscii(header.first, name)) return true;
  return false;
}

std::string TWebRequest::GetHeaderList(std::string_view name) const {
  std::string list;
  for (const auto& [key, value] : Headers) {
    if (!text::SameTextAscii(key, name)) continue;
    // Tests the text so far, not the count of lines: the values "" and "a" give "a", without a
    // leading comma.
    if (!list.empty()) list += ", ";
    list += value;
  }
  return list;
}

namespace {
// Splits a Host header value into host and the text after the port colon (npos: no port).
std::pair<std::string_view, std::string_view> SplitHost(std::string_view host, bool& hasPort) {
  std::size_t colon = std::string_view::npos;
  // The colons inside a bracketed IPv6 address are not port separators: in "[::1]:8080" only the
  // colon right after the bracket counts, and "[::1]" has no port.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':') colon = close + 1;
  } else {
    colon = host.rfind(':');
  }
  hasPort = colon != std::string_view::npos;
  if (!hasPort) return {host, {}};
  return {host.substr(0, colon), host.substr(colon + 1)};
}
}  // namespace

std::string TWebRequest::Host() const {
  bool hasPort = false;
  return std::string(SplitHost(GetHeader("Host"), hasPort).first);
}

int TWebRequest::ServerPort() const {
  bool hasPort = false;
  const auto port = SplitHost(GetHeader("Host"), hasPort).second;
  if (!hasPort) return LocalPort;
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit without an error, so "80x" is caught by the end check;
  // an empty port ("host:") or one too large for int also gives -1.
  if (ec != std::errc() || end != port.data() + port.size() || port.empty()) return -1;
  return value;
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  // The text between escapes is copied a run at a time.
  for (std::size_t start = 0;;) {
    const auto percent = text.find('%', start);
    if (percent == std::string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, percent - start));
    // Both digits must lie inside the text; a "%4" at the very end is no escape.
    const int high = percent + 2 < text.size() ? hex(text[percent + 1]) : -1;
    const int low = high >= 0 ? hex(text[percent + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      start = percent + 3;
    } else {
      out += '%';
      // Only the percent sign is consumed, so what follows is scanned again: "%%41" becomes "%A".
      start = percent + 1;
    }
  }
}

}  // namespace corvalis::http
