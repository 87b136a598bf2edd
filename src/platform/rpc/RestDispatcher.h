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
struct TKeptCall;

class TDSRESTWebDispatcher {
public:
  static constexpr const char* kPathPattern = "datasnap*";

  // Every reply it makes carries "Cache-Control: no-store" (it names a session, or answers for
  // one), unless the handler set a Cache-Control of its own.
  bool DispatchRequest(const http::TWebRequest& request, http::TWebResponse& response) const;

  // A call whose reply is kept now (TDSMethod::Cache), answered as DispatchRequest would answer
  // it, byte for byte: the same session, credential and authorization steps and refusals, then
  // the kept reply; nothing is made. False, having done nothing, for every other request and
  // when the reply is not kept for the data's state now (not made yet, or being made). Blocks
  // as DispatchRequest does (the session store, the look at the data's state, a password
  // hash), so not for an I/O thread. Only for requests the web module would hand to
  // DispatchRequest (their path under /datasnap).
  bool AnswerKept(const http::TWebRequest& request, http::TWebResponse& response) const;
  // False for requests AnswerKept never answers (all but a GET of a method whose replies are
  // kept, under /datasnap/rest, with no query parameter but a session's). Cheap: the method
  // table only.
  bool MayAnswerKept(const http::TWebRequest& request) const;

  const TDSServer* Server = nullptr;
  const TDSAuthenticationManager* AuthenticationManager = nullptr;
  TDSSessionManager* SessionManager = nullptr;

private:
  // With `kept`, the call is served from that reply (AnswerKept found it).
  bool Answer(const http::TWebRequest& request, http::TWebResponse& response, const TKeptCall* kept) const;
};

// The Basic credentials that DispatchRequest would authenticate for this request, taking no
// other step first: a call under /datasnap/rest that names no session, is no CloseSession,
// has no query parameter that is refused before authentication, and carries a user name.
// nullopt for every other request. Cheap: no hashing, no lookup.
std::optional<TBasicCredentials> CredentialsToAuthenticate(const http::TWebRequest& request);

}  // namespace corvalis::rpc
