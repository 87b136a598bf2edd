#include "platform/rpc/RestDispatcher.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/dataset/DatabaseError.h"
#include "platform/http/ReplyCompression.h"
#include "platform/text/AsciiText.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/text/Utf8.h"
#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/ETagInParts.h"
#include "platform/rpc/MethodServer.h"
#include "platform/log/Logger.h"
#include "platform/rpc/SessionManager.h"

namespace corvalis::rpc {

// A call whose reply was found kept before it was answered (AnswerKept): served as found.
struct TKeptCall {
  std::string Key;
  std::shared_ptr<const TKeptReply> Reply;
};

namespace {

// Replies whose last text was longer than this are reserved at their last length; shorter ones
// grow as they go, which costs little at that size.
constexpr std::size_t kReplyReserveFrom = 64 * 1024;
// A reply sent in parts holds a part and the row that took it past the part's size.
constexpr std::size_t kReplyPartReserve = http::kReplyPartSize + 64 * 1024;
// A kept reply at least this long (as the last one was) is hashed in parts as it is made.
constexpr std::size_t kHashInPartsFrom = 4 * http::kReplyPartSize;

using text::SameTextAscii;

// A caller refused a moment ago passed when asked again (the accounts were reloaded between).
constexpr std::string_view kCallerChanged = "The caller's credentials changed meanwhile. Please try again";
constexpr std::string_view kSessionStoreUnavailable = "The session store is unavailable. Please try again later";

constexpr std::string_view kSessionExpiredBody =
    R"({"SessionExpired":"The specified session has expired due to inactivity or was an invalid Session ID"})";

// A failed call: {"error":...} with the message.
struct ECallFailed : std::runtime_error {
  ECallFailed(const std::string& message, int status = 500) : std::runtime_error(message), Status(status) {}
  int Status;
};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The path as sent, before percent-decoding: segments are split first and decoded each.
std::string_view RawPath(const http::TWebRequest& request) {
  std::string_view target = request.Target.empty() ? std::string_view(request.PathInfo) : request.Target;
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && scheme < target.find('/')) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  return target.empty() ? std::string_view("/") : target;
}

std::vector<TQueryParameter> QueryParameters(std::string_view query) {
  std::vector<TQueryParameter> parameters;
  if (query.empty()) return parameters;
  for (std::string_view part : Split(query, '&')) {
    if (part.empty()) continue;
    const auto equals = part.find('=');
    parameters.push_back(
        {http::PercentDecode(part.substr(0, equals)),
         equals == std::string_view::npos ? std::string() : http::PercentDecode(part.substr(equals + 1))});
  }
  return parameters;
}

bool IsSessionParameter(std::string_view name) {
  return SameTextAscii(name, "SESSIONID") || SameTextAscii(name, "sid");
}

// The session id a request names: the query parameter, else the Pragma entry "dssession".
std::optional<std::string> NamedSession(const http::TWebRequest& request, const std::vector<TQueryParameter>& query) {
  for (const auto& parameter : query)
    if (IsSessionParameter(parameter.Name)) return parameter.Value;
  // The entries of every Pragma line in order, as of the lines joined into one list.
  for (const auto& [name, value] : request.Headers) {
    if (!SameTextAscii(name, "Pragma")) continue;
    for (std::string_view rest = value;;) {
      const auto comma = rest.find(',');
      const std::string_view entry = rest.substr(0, comma);
      const auto equals = entry.find('=');
      if (equals != std::string_view::npos && SameTextAscii(text::Trim(entry.substr(0, equals)), "dssession"))
        return std::string(text::Trim(entry.substr(equals + 1)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

void SetJSON(http::TWebResponse& response, int status, std::string body) {
  response.StatusCode = status;
  response.ContentType = "application/json";
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.Body = std::move(body);
}

void SetText(http::TWebResponse& response, int status, std::string body) {
  response.StatusCode = status;
  response.ContentType = "text/plain; charset=UTF-8";  // the text quotes the request
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.Body = std::move(body);
}

std::string ErrorBody(std::string_view message) {
  std::string body = "{\"error\":";
  json::AppendJSONString(body, message);
  return body + "}";
}

// Binds URL segments and, for POST and PUT, the body to the method's input parameters.
std::vector<TDSArgument> BindArguments(const TDSMethod& method, const std::string& fullName,
                                       const std::vector<std::string>& segments, const http::TWebRequest& request,
                                       bool bodyAllowed, std::size_t valuesPerParameter) {
  const std::size_t count = method.Parameters.size();
  if (segments.size() > count)
    throw ECallFailed("Server method " + fullName + " consumed only " + std::to_string(count) +
                      " input parameters out of " + std::to_string(segments.size()) +
                      ". Either call with more parameters or change method definition.");
  std::vector<TDSArgument> arguments;
  for (const auto& segment : segments) {
    if (segment == "null") {
      arguments.push_back(nullptr);
      continue;
    }
    if (!text::IsValidUtf8(segment)) throw ECallFailed("A parameter of the request path is not valid UTF-8 text.");
    arguments.push_back(std::make_unique<json::TJSONString>(segment));
  }
  if (arguments.size() < count && bodyAllowed) {
    std::unique_ptr<json::TJSONValue> body;
    // What a parse may take is bounded by what the method can take, whatever the body's size.
    const std::size_t maxValues = count * valuesPerParameter + 2;  // and the {"_parameters":[...]} around
    if (method.MaxBodyBytes) {
      const std::size_t maxBytes = method.MaxBodyBytes();
      if (request.Body.size() > maxBytes)
        throw ECallFailed("Message content holds more than the " + std::to_string(maxBytes) + " bytes that " +
                              fullName + " can take.",
                          413);
    }
    try {
      body = json::ParseJSONValue(request.Body, maxValues);
    } catch (const json::EJSONTooManyValues&) {
      throw ECallFailed("Message content holds more than the " + std::to_string(maxValues) + " JSON values that " +
                            fullName + " can take.",
                        413);
    } catch (const std::exception&) {
      throw ECallFailed("Message content is not a valid JSON value.");
    }
    auto* object = body->TryAs<json::TJSONObject>();
    json::TJSONArray* list = nullptr;
    if (object && object->Count() == 1 && object->Pairs(0).Name() == "_parameters")
      list = object->Pairs(0).JsonValue().TryAs<json::TJSONArray>();
    if (list) {
      while (list->Count() > 0 && arguments.size() < count) arguments.push_back(list->Remove(0));
    } else {
      arguments.push_back(std::move(body));
    }
  }
  arguments.resize(count);
  return arguments;
}

constexpr const char* kKeptCacheControl = "private, no-cache";  // a client may keep it and must revalidate it

// What a kept reply is kept under: the method and its arguments' JSON texts.
std::string KeptKey(const TDSMethod& method, const std::vector<TDSArgument>& arguments) {
  std::string key = method.FullName();
  for (const auto& argument : arguments) {
    key.push_back('\n');  // never inside an argument's JSON text
    if (argument) json::AppendJSON(key, *argument);
    else key += "null";
  }
  return key;
}

// Answers from the kept reply: the form the client takes (gzipped where the listener would
// compress it), with its ETag; 304 without a body when a GET names that ETag already.
void ServeKept(TReplyCache& cache, const std::string& key, const std::shared_ptr<const TKeptReply>& kept,
               const http::TWebRequest& request, http::TWebResponse& response, int status) {
  const bool varies = response.MayGzip && kept->Plain().Body->size() > http::kMinCompressedSize;
  const bool gzip = varies && http::AcceptsGzip(request.GetHeaderList("Accept-Encoding"));
  const TReplyForm& form = gzip ? cache.Gzipped(key, kept) : kept->Plain();
  SetJSON(response, status, {});
  response.SetHeader("ETag", form.ETag);
  response.SetHeader("Cache-Control", kKeptCacheControl);
  if (varies) response.SetHeader("Vary", "Accept-Encoding");
  if (request.Method == "GET" && request.HasHeader("If-None-Match") &&
      NoneMatchNames(request.GetHeaderList("If-None-Match"), form.ETag)) {
    response.StatusCode = 304;
    return;
  }
  if (gzip) response.SetHeader("Content-Encoding", "gzip");
  response.SharedBody = form.Body;
}

// A call of a method whose replies are kept (TDSMethod::Cache): served from the cache, the
// reply made at most once per state of the data and set of arguments, without creating an
// instance when it is kept. False, having done nothing, when the cache cannot serve it now
// (the state of the data is unknown, or the reply is too large to keep): the call then runs
// as any other.
bool CallKept(const TDSMethod& method, const TDSServerClass& serverClass, std::vector<TDSArgument>& arguments,
              const http::TWebRequest& request, http::TWebResponse& response, int status) {
  TReplyCache& cache = *method.Cache;
  if (method.ReplySize.Get() > cache.Settings().MaxBytes) return false;
  const auto state = cache.State();
  if (!state) return false;
  const std::string key = KeptKey(method, arguments);
  const auto kept = cache.Get(*state, key, [&]() -> TMadeReply {
    std::shared_ptr<void> instance = serverClass.CreateInstance();
    TReplyText body;
    const std::size_t expected = method.ReplySize.Get();
    // A long reply is hashed part by part on a thread of its own while the rest is made, so
    // that it goes out as soon as it is whole.
    std::optional<TETagInParts> hashed;
    if (expected > kHashInPartsFrom) {
      hashed.emplace(expected);
      body.Text.reserve(kReplyPartReserve);
      body.Flush = [&hashed](std::string& text) {
        hashed->Add(std::move(text));
        text = std::string();
        text.reserve(kReplyPartReserve);
        return true;
      };
    } else if (expected > kReplyReserveFrom) {
      body.Text.reserve(expected);
    }
    body.Text += "{\"result\":[";
    method.Invoke(instance.get(), arguments, body);
    instance.reset();
    body.Text += "]}";
    method.ReplySize.Note(body.Size());
    if (hashed) return hashed->Finish(std::move(body.Text));
    return TMadeReply(std::move(body.Text));
  });
  ServeKept(cache, key, kept, request, response, status);
  return true;
}

// The decoded segments of a call's path: class, method, then parameters; a trailing "/" is one
// more, empty, parameter.
std::vector<std::string> CallSegments(std::string_view afterContext) {
  std::vector<std::string> segments;
  for (auto part : Split(afterContext.substr(afterContext.starts_with('/') ? 1 : 0), '/'))
    segments.push_back(http::PercentDecode(part));
  return segments;
}

void Call(const TDSRESTWebDispatcher& dispatcher, const http::TWebRequest& request, http::TWebResponse& response,
          const TDSSession& session, std::string_view afterContext, const TKeptCall* kept) {
  const std::vector<std::string> segments = CallSegments(afterContext);
  if (segments.size() < 2 || segments[0].empty() || segments[1].empty())
    throw ECallFailed("Invalid request format. /className/methodName and eventual parameters expected.");

  const std::string& className = segments[0];
  const std::string& methodSegment = segments[1];
  std::string prefix;
  const bool quoted = methodSegment.front() == '"' || methodSegment.front() == '\'';
  if (!quoted && !SameTextAscii(className, "DSAdmin") && !SameTextAscii(className, "DSMetadata")) {
    if (request.Method == "POST") prefix = "update";
    else if (request.Method == "PUT") prefix = "accept";
    else if (request.Method == "DELETE") prefix = "cancel";
  }
  std::string fullName = className + "." + prefix + methodSegment;
  const TDSMethod* method = dispatcher.Server ? dispatcher.Server->FindMethod(fullName) : nullptr;
  std::erase(fullName, '"');
  if (!method) throw ECallFailed(fullName + " method not found in the server method list");

  // A caller who may not call the method is refused before its body is read or an instance made.
  if (!dispatcher.AuthenticationManager->Authorize(method->FullName(), session.UserName(), session.UserRoles,
                                                   method->Roles))
    throw ECallFailed(NotAuthorizedMessage(session.UserName()), 403);
  const TDSServerClass* serverClass = dispatcher.Server->FindClass(method->ClassName);
  const int status = request.Method == "PUT" ? 201 : 200;
  auto arguments =
      BindArguments(*method, fullName, {segments.begin() + 2, segments.end()}, request,
                    request.Method == "POST" || request.Method == "PUT", dispatcher.Server->BodyValuesPerParameter());
  // A kept reply needs no instance (which would connect to the database).
  if (kept && !kept->Reply) throw ECallFailed(std::string(kCallerChanged), 503);
  if (kept && method->Cache) return ServeKept(*method->Cache, kept->Key, kept->Reply, request, response, status);
  if (method->Cache && CallKept(*method, *serverClass, arguments, request, response, status)) return;
  std::shared_ptr<void> instance = serverClass->CreateInstance();
  // The result is written into the reply's text while the instance lives, and the text goes
  // out as it is: whole, or, where the listener offers it and the text outgrows what is held
  // whole, in parts as the rows are written (then a failure can no longer be the status).
  TReplyText body;
  const std::size_t heldWhole = std::max(dispatcher.Server->ReplyHeldWhole(), http::kReplyPartSize);
  std::size_t reserve = method->ReplySize.Get();
  if (response.Stream && reserve > heldWhole) reserve = kReplyPartReserve;
  if (reserve > kReplyReserveFrom) body.Text.reserve(reserve);
  body.Text = "{\"result\":[";
  if (response.Stream) {
    body.PartSize = heldWhole;
    body.Flush = [&response, &body, status, method](std::string& text) {
      if (!response.Stream->Started()) {  // the head goes with the first part
        SetJSON(response, status, {});
        if (method->Cache) response.SetHeader("Cache-Control", kKeptCacheControl);
      }
      if (!response.Stream->Send(response, text)) return false;
      if (body.PartSize != http::kReplyPartSize) {  // what was held went out: parts from now on
        body.PartSize = http::kReplyPartSize;
        text = std::string();
        text.reserve(kReplyPartReserve);
      }
      return true;
    };
  }
  method->Invoke(instance.get(), arguments, body);
  instance.reset();
  body.Text += "]}";
  method->ReplySize.Note(body.Size());
  SetJSON(response, status, std::move(body.Text));
  if (method->Cache) response.SetHeader("Cache-Control", kKeptCacheControl);
}

bool IsCloseSession(std::string_view afterContext) { return text::StartsWithTextAscii(afterContext, "/CloseSession/"); }

}  // namespace

TRestRequest ClassifyRestRequest(const http::TWebRequest& request) {
  TRestRequest call;
  // The parts of the raw path: the DataSnap context, then the protocol, then what follows.
  const std::string_view rawPath = RawPath(request);
  const auto firstEnd = rawPath.find('/', 1);
  call.Context = http::PercentDecode(rawPath.substr(1, firstEnd - 1));
  call.AfterDataSnap = firstEnd == std::string_view::npos ? "" : rawPath.substr(firstEnd);
  const auto secondEnd = call.AfterDataSnap.find('/', 1);
  call.Protocol = http::PercentDecode(call.AfterDataSnap.substr(call.AfterDataSnap.empty() ? 0 : 1, secondEnd - 1));
  call.AfterContext = secondEnd == std::string_view::npos ? "" : call.AfterDataSnap.substr(secondEnd);
  if (!SameTextAscii(call.Context, "datasnap")) {
    call.Step = TRestRequest::EStep::WrongContext;
    return call;
  }
  if (!SameTextAscii(call.Protocol, "rest")) {
    call.Step = TRestRequest::EStep::WrongProtocol;
    return call;
  }
  call.Query = QueryParameters(request.Query);
  call.SessionId = NamedSession(request, call.Query);
  if (!call.SessionId) call.Credentials = ParseBasicCredentials(request.GetHeader("Authorization"));
  if (IsCloseSession(call.AfterContext)) call.Step = TRestRequest::EStep::CloseSession;
  else if (std::any_of(call.Query.begin(), call.Query.end(), [](const auto& p) { return !IsSessionParameter(p.Name); }))
    call.Step = TRestRequest::EStep::RefuseQuery;
  return call;
}

std::optional<TBasicCredentials> CredentialsToAuthenticate(const http::TWebRequest& request) {
  if (!text::StartsWithTextAscii(request.PathInfo, "/datasnap")) return std::nullopt;  // not the dispatcher's
  auto call = ClassifyRestRequest(request);
  if (!call.Authenticates() || call.Credentials.User.empty()) return std::nullopt;
  return std::move(call.Credentials);
}

namespace {

// Answers a request outside the "datasnap" context or the "rest" protocol; false otherwise.
bool RefusedPath(const TRestRequest& call, const http::TWebRequest& request, http::TWebResponse& response) {
  if (call.Step == TRestRequest::EStep::WrongContext) {
    response.StatusCode = 404;
    response.ReasonPhrase = "Expected datasnap context in request " + request.PathInfo;
    return true;
  }
  if (call.Step == TRestRequest::EStep::WrongProtocol) {
    SetText(response, 501,
            "Specified protocol in request " + http::PercentDecode(call.AfterDataSnap) +
                " is not supported. Current supported protocols are: rest, json, tunnel");
    return true;
  }
  return false;
}

// The request's session: the named one, which must be valid (else the 403 is answered and
// nullptr returned), or a new one for this request, not yet authenticated.
std::shared_ptr<TDSSession> SettleSession(TDSSessionManager& sessions, const TRestRequest& call,
                                          http::TWebResponse& response) {
  if (call.SessionId) {
    auto session = sessions.Touch(*call.SessionId);
    if (!session) {
      SetJSON(response, 403, std::string(kSessionExpiredBody));
      response.ReasonPhrase = "Session has expired";
    }
    return session;
  }
  return sessions.CreateSession(call.Credentials.User);
}

// Answers the first query parameter that is no session id with 409.
void RefuseQuery(const std::vector<TQueryParameter>& query, http::TWebResponse& response) {
  for (const auto& parameter : query) {
    if (IsSessionParameter(parameter.Name)) continue;
    response.StatusCode = 409;
    response.ReasonPhrase = "Query parameter " + parameter.Name + " (" + parameter.Value +
                            ") is not accepted as a valid converter. The converter type might not be registered "
                            "yet hence the request is rejected";
    return;
  }
}

// Authenticates a session opened for this request with its Basic credentials and keeps it;
// answers 401 (no user name) or 403 and returns false when they are refused.
bool AuthenticateOpened(const TDSAuthenticationManager* authentication, TDSSessionManager& sessions,
                        const std::shared_ptr<TDSSession>& session, const TBasicCredentials& credentials,
                        http::TWebResponse& response) {
  if (!authentication || !authentication->Authenticate(credentials.User, credentials.Password, session->UserRoles)) {
    response.StatusCode = credentials.User.empty() ? 401 : 403;
    if (credentials.User.empty()) response.SetHeader("WWW-Authenticate", "Basic realm=\"REST\"");
    return false;
  }
  sessions.Add(session);
  return true;
}

bool SupportedVerb(const std::string& verb, http::TWebResponse& response) {
  if (verb == "GET" || verb == "POST" || verb == "PUT" || verb == "DELETE") return true;
  SetText(response, 501,
          "Command " + verb + " in request is not supported. Accepted commands are: GET, POST, PUT and DELETE");
  return false;
}

}  // namespace

namespace {

// The method of a call whose reply may be kept: a GET under /datasnap/rest, by an unquoted name,
// of a method with a cache, with no query parameter but a session's; nullptr for any other
// request (whose answer is never a kept reply, or is a refusal). Sets `segments` (CallSegments).
const TDSMethod* KeptMethod(const TDSServer* server, const http::TWebRequest& request,
                            std::vector<std::string>& segments) {
  // A kept call takes its arguments from the path; one that brings a body is left to dispatch,
  // so that no copy of the body is made to answer it apart.
  if (!server || request.Method != "GET" || !request.Body.empty() ||
      !text::StartsWithTextAscii(request.PathInfo, "/datasnap"))
    return nullptr;
  const TRestRequest call = ClassifyRestRequest(request);
  if (call.Step != TRestRequest::EStep::Call) return nullptr;
  segments = CallSegments(call.AfterContext);
  if (segments.size() < 2 || segments[0].empty() || segments[1].empty()) return nullptr;
  if (segments[1].front() == '"' || segments[1].front() == '\'') return nullptr;
  const TDSMethod* method = server->FindMethod(segments[0] + "." + segments[1]);
  return method && method->Cache ? method : nullptr;
}

void DefaultCacheControl(http::TWebResponse& response) {
  for (const auto& [name, value] : response.Headers)
    if (SameTextAscii(name, "Cache-Control")) return;
  response.SetHeader("Cache-Control", "no-store");
}

}  // namespace

bool TDSRESTWebDispatcher::DispatchRequest(const http::TWebRequest& request, http::TWebResponse& response) const {
  const bool answered = Answer(request, response, nullptr);
  DefaultCacheControl(response);
  return answered;
}

bool TDSRESTWebDispatcher::MayAnswerKept(const http::TWebRequest& request) const {
  std::vector<std::string> segments;
  return KeptMethod(Server, request, segments) != nullptr;
}

bool TDSRESTWebDispatcher::AnswerKept(const http::TWebRequest& request, http::TWebResponse& response) const {
  TKeptCall kept;
  try {
    std::vector<std::string> segments;
    const TDSMethod* method = KeptMethod(Server, request, segments);
    if (!method) return false;
    // The data's state is read for a known caller only: any other is refused here as the
    // dispatch would refuse it (the call itself is never made with no kept reply).
    if (!KnownCaller(ClassifyRestRequest(request))) {
      Answer(request, response, &kept);
      DefaultCacheControl(response);
      return true;
    }
    TReplyCache& cache = *method->Cache;
    if (method->ReplySize.Get() > cache.Settings().MaxBytes) return false;
    // The arguments as the call binds them; any it would refuse is for the dispatch to answer.
    const auto arguments = BindArguments(*method, method->FullName(), {segments.begin() + 2, segments.end()}, request,
                                         false, Server->BodyValuesPerParameter());
    const auto state = cache.State();
    if (!state) return false;
    kept.Key = KeptKey(*method, arguments);
    kept.Reply = cache.Find(*state, kept.Key);
    if (!kept.Reply) return false;
  } catch (const std::exception&) {
    return false;
  }
  Answer(request, response, &kept);
  DefaultCacheControl(response);
  return true;
}

namespace {

// A database that fails, fails every call: at most one line per kDatabaseLogInterval, telling
// how many failures went untold meanwhile. The call is named by its class and method only;
// the arguments after them are the caller's data.
constexpr std::chrono::seconds kDatabaseLogInterval{10};

void LogDatabaseFailure(std::string_view path, std::string_view message) {
  static log::TRateLimit limit(kDatabaseLogInterval);
  std::uint64_t untold = 0;
  if (!limit.Pass(untold)) return;
  if (path.starts_with("/datasnap/rest/")) path.remove_prefix(15);
  const auto slash = path.find('/');
  const auto end = slash == std::string_view::npos ? slash : path.find('/', slash + 1);
  std::string call(path.substr(0, end));
  if (const auto at = call.find('/'); at != std::string::npos) call[at] = '.';
  log::Error("database failure in " + log::Quoted(call) + ": " + std::string(message) +
             (untold ? " (" + std::to_string(untold) + " more since the last such line)" : ""));
}

}  // namespace

bool TDSRESTWebDispatcher::KnownCaller(const TRestRequest& call) const {
  if (call.SessionId) return SessionManager->Touch(*call.SessionId) != nullptr;
  std::vector<std::string> roles;
  return call.Authenticates() && AuthenticationManager &&
         AuthenticationManager->Authenticate(call.Credentials.User, call.Credentials.Password, roles);
}

bool TDSRESTWebDispatcher::Answer(const http::TWebRequest& request, http::TWebResponse& response,
                                  const TKeptCall* kept) const {
  try {
    const TRestRequest call = ClassifyRestRequest(request);
    if (RefusedPath(call, request, response)) return true;
    const auto session = SettleSession(*SessionManager, call, response);
    if (!session) return true;
    if (call.Step == TRestRequest::EStep::CloseSession) {
      if (call.SessionId) SessionManager->CloseSession(session->Id());
      response.StatusCode = 200;
      return true;
    }
    if (call.Step == TRestRequest::EStep::RefuseQuery) {
      RefuseQuery(call.Query, response);
      return true;
    }
    if (call.Authenticates() &&
        !AuthenticateOpened(AuthenticationManager, *SessionManager, session, call.Credentials, response))
      return true;
    std::string pragma = "dssession=";
    pragma.append(session->Id()).append(",dssessionexpires=");
    pragma += std::to_string(SessionManager->MillisecondsLeft(*session));
    response.SetHeader("Pragma", std::move(pragma));
    if (!SupportedVerb(request.Method, response)) return true;
    try {
      Call(*this, request, response, *session, call.AfterContext, kept);
    } catch (const ECallFailed& e) {
      SetJSON(response, e.Status, ErrorBody(e.what()));
    } catch (const db::EDatabaseError& e) {
      if (Server) Server->CountDatabaseError();
      LogDatabaseFailure(request.PathInfo, e.what());
      SetJSON(response, 500, ErrorBody(e.what()));
    } catch (const std::exception& e) {
      SetJSON(response, 500, ErrorBody(e.what()));
    }
  } catch (const ESessionStoreUnavailable&) {
    // No session could be confirmed, opened or closed: the call is refused, never let through.
    response = http::TWebResponse{};
    SetJSON(response, 503, ErrorBody(kSessionStoreUnavailable));
  } catch (...) {
    response = http::TWebResponse{};
    response.StatusCode = 500;
  }
  return true;
}

}  // namespace corvalis::rpc
