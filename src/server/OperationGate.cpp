/*
 * Answers the operator's paths by exact path, for GET and HEAD alone, and passes other requests to
 * the credential gate, or returns an empty admission when there is none. Admit either fills the
 * reply at once or hands back a check that makes it later; Guarded picks between the two for the
 * metrics and status paths. A path whose source was not configured falls through like an unknown
 * one.
 */
#include "server/OperationGate.h"

#include "platform/http/LocalCaller.h"
#include "platform/metrics/MetricsRegistry.h"
#include "platform/text/AsciiText.h"

namespace corvalis::server {
namespace {

http::TWebResponse Text(int status, std::string body, std::string contentType = "text/plain; charset=UTF-8") {
  http::TWebResponse response;
  response.StatusCode = status;
  response.ContentType = std::move(contentType);
  response.Body = std::move(body);
  // Keeps caches from replaying an old health or metrics reply.
  response.SetHeader("Cache-Control", "no-store");
  return response;
}

http::TAdmission Answer(http::TWebResponse reply) {
  return {.Reply = std::move(reply), .Check = {}, .Background = false, .AddressSpent = false};
}

}  // namespace

TOperationGate::TOperationGate(std::shared_ptr<const TCredentialGate> credentials, TOperationPaths paths)
    : FCredentials(std::move(credentials)), FPaths(std::move(paths)) {}

http::TAdmission TOperationGate::Admit(const http::TWebRequest& request) const {
  const bool read = request.Method == "GET" || request.Method == "HEAD";
  if (read && request.PathInfo == "/healthz") return Answer(Text(200, "OK\n"));
  if (read && request.PathInfo == "/readyz" && FPaths.Ready) {
    http::TAdmission admission;
    // The callback is copied into the check, which may run after Admit has returned and so must
    // not lean on this gate.
    admission.Check = [ready = FPaths.Ready]() -> std::optional<http::TWebResponse> {
      return ready() ? Text(200, "ready\n") : Text(503, "not ready: the database did not answer\n");
    };
    return admission;
  }
  if (read && request.PathInfo == "/metrics" && FPaths.Metrics)
    return Guarded(request,
                   [metrics = FPaths.Metrics] { return Text(200, metrics(), std::string(metrics::kContentType)); });
  if (read && request.PathInfo == "/status" && !FPaths.StatusPage.empty())
    return Guarded(request, [page = FPaths.StatusPage] { return Text(200, page, "text/html; charset=UTF-8"); });
  if (read && request.PathInfo == "/status.json" && FPaths.Status)
    return Guarded(request, [status = FPaths.Status] { return Text(200, status(), "application/json"); });
  if (read && request.PathInfo == "/openapi.json" && !FPaths.OpenApi.empty())
    return Answer(Text(200, FPaths.OpenApi, "application/json"));
  return FCredentials ? FCredentials->Admit(request) : http::TAdmission{};
}

http::TAdmission TOperationGate::Guarded(const http::TWebRequest& request,
                                         std::function<http::TWebResponse()> render) const {
  // The local caller's page is rendered right here, on the calling thread, before the
  // Authorization header is looked at.
  if (http::IsLocalCaller(request)) return Answer(render());
  auto credentials = rpc::ParseBasicCredentials(request.GetHeader("Authorization"));
  // Without a credential gate nobody remote can be verified, so even a caller who sent credentials
  // gets the 401 challenge.
  if (credentials.User.empty() || !FCredentials) {
    auto refused = Text(401, "Metrics need the credentials of an admin account\n");
    refused.SetHeader("WWW-Authenticate", "Basic realm=\"CorvalisWS metrics\"");
    return Answer(std::move(refused));
  }
  return FCredentials->Authorize(request, std::move(credentials),
                                 [render](const std::optional<std::string>& role) -> std::optional<http::TWebResponse> {
                                   // No role means a mismatch or a spent budget; both get the same
                                   // 403 as an account with another role.
                                   if (role && text::SameTextAscii(*role, "admin")) return render();
                                   return Text(403, "Forbidden\n");
                                 });
}

}  // namespace corvalis::server
