#pragma once
// The REST dispatcher: answers every request whose path begins with /datasnap.
#include <string>

#include "platform/http/WebModule.h"

namespace corvalis::rpc {

class TDSAuthenticationManager;

class TDSRESTWebDispatcher {
public:
  static constexpr const char* kPathPattern = "datasnap*";
  bool DispatchRequest(const http::WebRequest& request, http::WebResponse& response);

  TDSAuthenticationManager* AuthenticationManager = nullptr;
};

}  // namespace corvalis::rpc
