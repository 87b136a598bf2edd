#pragma once
// The REST dispatcher (TDSRESTWebDispatcher): answers every request whose path begins with
// /datasnap, in the DataSnap REST protocol: /datasnap/rest/<class>/<method>/<arguments...>.
//
// A plain function of the request and the three shared objects it is attached to; it keeps
// nothing between requests.
#include <string>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"

namespace corvalis::rpc {

class TDSServer;
class TDSAuthenticationManager;
class TDSSessionManager;

class TDSRESTWebDispatcher {
public:
  static constexpr const char* kPathPattern = "datasnap*";

  bool DispatchRequest(const http::WebRequest& request, http::WebResponse& response) const;

  const TDSServer* Server = nullptr;
  const TDSAuthenticationManager* AuthenticationManager = nullptr;
  TDSSessionManager* SessionManager = nullptr;
};

}  // namespace corvalis::rpc
