#pragma once
// The local caller: a request whose peer (RemoteAddr, as the listener writes it) is this
// machine's own loopback address, exactly "127.0.0.1", "::1" or "0:0:0:0:0:0:0:1". Other
// addresses of 127.0.0.0/8 are callers like any other. The pages and paths kept for the
// machine's own operator (the invoker page, the metrics without credentials) ask here.
// A client that a trusted proxy names is local only when that proxy is too: a proxy on another
// machine may write any address, this machine's included.
#include <string_view>

#include "platform/http/WebRequest.h"

namespace corvalis::http {

inline bool IsLocalCaller(std::string_view remoteAddr) {
  return remoteAddr == "127.0.0.1" || remoteAddr == "::1" || remoteAddr == "0:0:0:0:0:0:0:1";
}

inline bool IsLocalCaller(const TWebRequest& request) {
  return IsLocalCaller(request.RemoteAddr) && (request.ForwardedBy.empty() || IsLocalCaller(request.ForwardedBy));
}

}  // namespace corvalis::http
