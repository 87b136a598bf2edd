#pragma once
// The local caller: a request whose peer (RemoteAddr, as the listener writes it) is this
// machine's own loopback address, exactly "127.0.0.1", "::1" or "0:0:0:0:0:0:0:1". Other
// addresses of 127.0.0.0/8 are callers like any other. The pages and paths kept for the
// machine's own operator (the invoker page, the metrics without credentials) ask here.
#include <string_view>

namespace corvalis::http {

inline bool IsLocalCaller(std::string_view remoteAddr) {
  return remoteAddr == "127.0.0.1" || remoteAddr == "::1" || remoteAddr == "0:0:0:0:0:0:0:1";
}

}  // namespace corvalis::http
