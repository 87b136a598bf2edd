#pragma once
// The operator's paths, answered before any web module is taken and before any session:
//   GET /healthz       200 while the process serves;
//   GET /readyz        200 when the readiness check passes (it runs on a check thread and
//                      bounds its own wait), 503 otherwise;
//   GET /metrics       the Prometheus text, for the local caller (http::IsLocalCaller), or others with the Basic
//                      credentials of an "admin" account (checked under the credential gate's
//                      budgets; 401 without credentials, 403 with others);
//   GET /openapi.json  the API description;
//   GET /status        the status page, and GET /status.json the samples it draws, guarded as
//                      /metrics is.
// HEAD is answered as GET without the body. Every other request (another method, another
// path) goes to the credential gate as before.
#include <functional>
#include <memory>
#include <string>

#include "platform/http/RequestGate.h"
#include "server/CredentialGate.h"

namespace corvalis::server {

struct TOperationPaths {
  std::function<std::string()> Metrics;  // the metrics text; runs on an I/O thread, must not block
  std::function<bool()> Ready;           // the readiness check; may block for a bounded time
  std::string OpenApi;                   // the API description (JSON)
  std::string StatusPage;                // the status page (HTML); empty: no /status
  std::function<std::string()> Status;   // the status samples (JSON); must not block
};

class TOperationGate final : public http::TRequestGate {
public:
  TOperationGate(std::shared_ptr<const TCredentialGate> credentials, TOperationPaths paths);

  http::TAdmission Admit(const http::TWebRequest& request) const override;

private:
  // `render` for the local caller or an admin, else 401 or 403.
  http::TAdmission Guarded(const http::TWebRequest& request, std::function<http::TWebResponse()> render) const;

  std::shared_ptr<const TCredentialGate> FCredentials;
  TOperationPaths FPaths;
};

}  // namespace corvalis::server
