#pragma once
// The REST dispatcher (TDSRESTWebDispatcher): answers every request whose path begins with
// /datasnap, in the DataSnap REST protocol: /datasnap/rest/<class>/<method>/<arguments...>.
//
// A plain function of the request and the three shared objects it is attached to; it keeps
// nothing between requests.
#include <optional>
#include <string>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"

namespace corvalis::rpc {

struct TBasicCredentials;
class TDSServer;
class TDSAuthenticationManager;
class TDSSessionManager;

class TDSRESTWebDispatcher {
public:
  static constexpr const char* kPathPattern = "datasnap*";

  // Every reply it makes carries "Cache-Control: no-store" (it names a session, or answers for
  // one), unless the handler set a Cache-Control of its own.
  bool DispatchRequest(const http::TWebRequest& request, http::TWebResponse& response) const;

  const TDSServer* Server = nullptr;
  const TDSAuthenticationManager* AuthenticationManager = nullptr;
  TDSSessionManager* SessionManager = nullptr;

private:
  bool Answer(const http::TWebRequest& request, http::TWebResponse& response) const;
};

// The Basic credentials that DispatchRequest would authenticate for this request, taking no
// other step first: a call under /datasnap/rest that names no session, is no CloseSession,
// has no query parameter that is refused before authentication, and carries a user name.
// nullopt for every other request. Cheap: no hashing, no lookup.
std::optional<TBasicCredentials> CredentialsToAuthenticate(const http::TWebRequest& request);

}  // namespace corvalis::rpc
