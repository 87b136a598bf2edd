#pragma once
// The OpenAPI 3.1 description of the published methods, from the same method table and with
// the same call forms as the JavaScript proxy (JavaScriptProxyWriter.h):
// - GET /datasnap/rest/<class>/<method>/{<parameter>}... for a method whose parameters are all
//   text (each a URL segment; "null" is the null segment);
// - POST /datasnap/rest/<class>/%22<method>%22 with {"_parameters":[...]} for every method.
// Replies: {"result":[<result>]} (200, with the session in the "Pragma" header) and
// {"error":"..."} (any other status). Security: HTTP Basic, which opens a session, or the
// session named in the "Pragma" request header ("dssession=<id>").
//
// Classes in table order, methods in declared order: the same server gives the same text.
#include <string>
#include <vector>

namespace corvalis::rpc {

class TDSServer;

std::string WriteOpenApi(const TDSServer& server, const std::string& title, const std::string& version,
                         const std::vector<std::string>& excludeClasses = {"DSMetadata"});

}  // namespace corvalis::rpc
