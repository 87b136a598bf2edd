#pragma once
// The request as the web module sees it: read completely by the listener before dispatch.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalis::http {

struct TWebRequest {
  std::string Method;      // as sent: "GET", "POST", ...
  std::string Target;      // the raw request target
  std::string PathInfo;    // path part of the target, percent-decoded, no query (InternalPathInfo)
  std::string Query;       // raw query text after "?", not decoded
  std::string ScriptName;  // always empty under our listener (InternalScriptName)
  std::vector<std::pair<std::string, std::string>> Headers;  // in arrival order
  std::string Body;
  std::string RemoteAddr;       // client IP address as text: "127.0.0.1", "::1", ...: the peer's,
                                //   or the one a trusted proxy names (TrustedProxies.h)
  std::string ForwardedBy;      // that trusted proxy's own address; empty when the peer is the client
  std::uint16_t LocalPort = 0;  // port the connection arrived on
  std::uint8_t Version = 11;    // the request line's protocol: 10 for HTTP/1.0, 11 for HTTP/1.1

  // First header of that name (ASCII case-insensitive), or empty.
  std::string_view GetHeader(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every header line of that name joined with ", ": repeated lines of a list header are
  // one list (RFC 9110, 5.3). Empty when there is none.
  std::string GetHeaderList(std::string_view name) const;

  // Host from the "Host" header without its port; a bracketed IPv6 host stays whole.
  std::string Host() const;
  // Port from the "Host" header; LocalPort when the header names none; -1 when not a number.
  int ServerPort() const;
};

// Percent-decodes a URL component. An invalid escape stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace corvalis::http
