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
struct TKeptCall;
struct TRestRequest;

class TDSRESTWebDispatcher {
public:
  static constexpr const char* kPathPattern = "datasnap*";

  // Every reply it makes carries "Cache-Control: no-store" (it names a session, or answers for
  // one), unless the handler set a Cache-Control of its own.
  bool DispatchRequest(const http::TWebRequest& request, http::TWebResponse& response) const;

  // A call whose reply is kept now (TDSMethod::Cache), answered as DispatchRequest would answer
  // it, byte for byte: the same session, credential and authorization steps and refusals, then
  // the kept reply; nothing is made. The data's state is read only once the caller is known
  // (a live session, or credentials that match); any other caller is refused here. False for
  // every other request and when the reply is not kept for the data's state now (not made
  // yet, or being made), having opened no session (a named one was touched). Blocks
  // as DispatchRequest does (the session store, the look at the data's state, a password
  // hash), so not for an I/O thread. Only for requests the web module would hand to
  // DispatchRequest (their path under /datasnap).
  bool AnswerKept(const http::TWebRequest& request, http::TWebResponse& response) const;
  // False for requests AnswerKept never answers (all but a GET without a body of a method whose
  // replies are kept, under /datasnap/rest, with no query parameter but a session's). Cheap: the method
  // table only.
  bool MayAnswerKept(const http::TWebRequest& request) const;

  const TDSServer* Server = nullptr;
  const TDSAuthenticationManager* AuthenticationManager = nullptr;
  TDSSessionManager* SessionManager = nullptr;

private:
  // Whether the call names a live session or brings credentials that match an account; no
  // session is opened.
  bool KnownCaller(const TRestRequest& call) const;
  // With `kept`, the call is served from that reply (AnswerKept found it).
  bool Answer(const http::TWebRequest& request, http::TWebResponse& response, const TKeptCall* kept) const;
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
