// libFuzzer target for the request path: raw bytes through the HTTP parser (the listener's
// limits), the listener's conversion (path split, percent decoding), the credential step the
// listener's gate runs, and a web module holding the REST dispatcher with a session store,
// an authentication manager and a method server whose methods are fakes. "@SID@" in the
// input stands for the id of an open session, so the fuzzer reaches calls inside one.
//
// Any input must give a reply with a status the surface uses; a JSON reply must be JSON; and
// the dispatcher authenticates a user name exactly when the gate's credential step said it
// would (otherwise a password hash could run inside a dispatch place).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/ListenerSettings.h"
#include "platform/http/RequestMessage.h"
#include "platform/http/WebModule.h"
#include "platform/json/JSONParser.h"
#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/MethodServer.h"
#include "platform/rpc/RestDispatcher.h"
#include "platform/rpc/SessionManager.h"

using namespace corvalis;

namespace {

struct TFake {
  std::string Echo(std::string value) { return value; }
  std::string Join(std::string a, std::string b) { return a + "|" + b; }
};

class FuzzModule : public http::TWebModule {
public:
  explicit FuzzModule(const rpc::TDSRESTWebDispatcher& dispatcher) {
    FActions = {{"DefaultAction", "/", true, true,
                 [](const http::TWebRequest&, http::TWebResponse& response) { response.Body = "default"; }}};
    FDispatchers = {{rpc::TDSRESTWebDispatcher::kPathPattern,
                     [&dispatcher](const http::TWebRequest& request, http::TWebResponse& response) {
                       return dispatcher.DispatchRequest(request, response);
                     }}};
  }
};

struct World {
  rpc::TDSServer Server;
  rpc::TDSAuthenticationManager Authentication;
  rpc::TDSSessionManager Sessions{rpc::kSessionTimeout, std::chrono::seconds(30), {1000, 1000}};
  rpc::TDSRESTWebDispatcher Dispatcher;
  std::string SessionId;
  std::unique_ptr<FuzzModule> Module;
  std::optional<std::string> Authenticated;  // the user name the last dispatch authenticated

  World() {
    auto& fake = Server.AddServerClass("TFake", rpc::TDSLifeCycle::Invocation,
                                       [] { return std::static_pointer_cast<void>(std::make_shared<TFake>()); });
    rpc::AddMethod(fake, &TFake::Echo, "Echo", {"Value"}, rpc::RoleAuth("admin"));
    rpc::AddMethod(fake, &TFake::Join, "Join", {"A", "B"});
    Server.Start();
    Authentication.OnUserAuthenticate = [this](auto, auto, const std::string& user, const std::string& password,
                                               bool& valid, std::vector<std::string>& roles) {
      Authenticated = user;
      valid = user == "u" && password == "p:w";
      if (valid) roles.push_back("admin");
    };
    Dispatcher.Server = &Server;
    Dispatcher.AuthenticationManager = &Authentication;
    Dispatcher.SessionManager = &Sessions;
    auto session = Sessions.CreateSession("u");
    session->UserRoles.push_back("admin");
    Sessions.Add(session);
    SessionId = session->Id();
    Module = std::make_unique<FuzzModule>(Dispatcher);
  }
};

bool KnownStatus(int status) {
  switch (status) {
    case 200:
    case 201:
    case 302:
    case 401:
    case 403:
    case 404:
    case 409:
    case 500:
    case 501: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at; (at = bytes.find("@SID@")) != std::string::npos;) bytes.replace(at, 5, world.SessionId);

  namespace bhttp = boost::beast::http;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(http::kHeaderLimit);
  parser.body_limit(http::kBodyLimit);
  parser.eager(true);
  boost::beast::error_code ec;
  std::string_view rest = bytes;
  while (!rest.empty() && !parser.is_done()) {
    const auto used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == bhttp::error::need_more && rest.size() >= http::kReadBufferLimit) return 0;  // 400: buffer full
    if (ec == bhttp::error::need_more) break;
    if (ec) return 0;  // the listener answers 400, 413 or 431 here
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;  // an unfinished request: the listener times it out
  }
  http::TWebRequest request = http::FromMessage(parser.release());
  request.RemoteAddr = size % 2 ? "127.0.0.1" : "10.0.0.1";
  request.LocalPort = 8080;

  const auto credentials = rpc::CredentialsToAuthenticate(request);
  if (credentials && credentials->User.empty()) std::abort();  // the gate never checks without a user name

  http::TWebResponse response;
  world.Authenticated.reset();
  world.Module->HandleRequest(request, response);
  const bool authenticatedUser = world.Authenticated && !world.Authenticated->empty();
  if (authenticatedUser != static_cast<bool>(credentials)) std::abort();
  if (credentials && *world.Authenticated != credentials->User) std::abort();
  if (!KnownStatus(response.StatusCode)) std::abort();
  if (response.ContentType == "application/json") {
    try {
      json::ParseJSONValue(response.Body);
    } catch (const json::EJSONParseError&) {
      std::abort();
    }
  }
  return 0;
}
