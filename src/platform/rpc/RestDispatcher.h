#pragma once
// The REST dispatcher: answers every request whose path begins with /datasnap.
#include <string>

#include "platform/http/WebModule.h"

namespace corvalis::rpc {

class TDSAuthenticationManager;

class TDSRESTWebDispatcher : public http::IWebDispatch {
public:
  std::string PathPattern() const override { return "datasnap*"; }
  bool DispatchRequest(const http::WebRequest& request, http::WebResponse& response) override;

  TDSAuthenticationManager* AuthenticationManager = nullptr;
};

}  // namespace corvalis::rpc
