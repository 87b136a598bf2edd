#include "platform/http/WebRequest.h"

#include <charconv>

#include "platform/text/AsciiText.h"

namespace corvalis::http {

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
    if (!list.empty()) list += ", ";
    list += value;
  }
  return list;
}

namespace {
// Splits a Host header value into host and the text after the port colon (npos: no port).
std::pair<std::string_view, std::string_view> SplitHost(std::string_view host, bool& hasPort) {
  std::size_t colon = std::string_view::npos;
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex(text[i + 1]), low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace corvalis::http
