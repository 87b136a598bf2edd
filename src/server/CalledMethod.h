#pragma once
// The published method a request calls, named as the REST dispatcher resolves it: the context
// and protocol in any letter case, a POST, PUT or DELETE of an unquoted name prefixed as the
// dispatcher does ("update", "accept", "cancel"), the method in any case and quoted or not; ""
// for none. The one place that names a request's method for the metrics; cheap (no lookup but
// the method table's, no decoding but the listener's).
#include <string>

#include "platform/http/WebRequest.h"
#include "platform/rpc/MethodServer.h"

namespace corvalis::server {

std::string CalledMethod(const rpc::TDSServer& server, const http::TWebRequest& request);

}  // namespace corvalis::server
