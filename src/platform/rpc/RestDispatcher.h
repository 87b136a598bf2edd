#pragma once
// The REST dispatcher (TDSRESTWebDispatcher): answers every request whose path begins with
// /datasnap, in the DataSnap REST protocol: /datasnap/rest/<class>/<method>/<arguments...>.
//
// A plain function of the request and the three shared objects it is attached to; it keeps
// nothing between requests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"
#include "platform/rpc/AuthenticationManager.h"

namespace corvalis::rpc {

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

struct TQueryParameter {
  std::string Name;
  std::string Value;
};

// What a REST request asks for, read from its target and headers alone (no lookup, no
// hashing): the one reading DispatchRequest answers by and the credential gate admits by.
// The views are into the request.
struct TRestRequest {
  // What DispatchRequest does, in the order it decides: a path outside the "datasnap"
  // context or the "rest" protocol is refused (404, 501); a named session must be valid before
  // anything else (403); then CloseSession closes it (or, naming none, does nothing), a query
  // parameter that is no session id is refused (409), and a call naming no session
  // authenticates its Basic credentials first.
  enum class EStep { WrongContext, WrongProtocol, CloseSession, RefuseQuery, Call };

  EStep Step = EStep::Call;
  std::string Context;             // the path's first segment, decoded
  std::string_view AfterDataSnap;  // the raw path after it
  std::string Protocol;            // the second segment, decoded
  std::string_view AfterContext;   // the raw path after it: /class/method/arguments...
  std::vector<TQueryParameter> Query;
  std::optional<std::string> SessionId;  // the session it names, in the query or Pragma
  TBasicCredentials Credentials;         // read when it names no session

  // A call naming no session: its Basic credentials open one.
  bool Authenticates() const { return Step == EStep::Call && !SessionId; }
};

TRestRequest ClassifyRestRequest(const http::TWebRequest& request);

// The Basic credentials that DispatchRequest would authenticate for this request, taking no
// other step first (a request under /datasnap that Authenticates, with a user name); nullopt
// for every other request. Cheap: no hashing, no lookup.
std::optional<TBasicCredentials> CredentialsToAuthenticate(const http::TWebRequest& request);

}  // namespace corvalis::rpc
