#include "server/KeptReplyGate.h"

#include "platform/http/ReplyCompression.h"

namespace corvalis::server {

TKeptReplyGate::TKeptReplyGate(std::shared_ptr<const http::TRequestGate> next, rpc::TDSRESTWebDispatcher dispatcher,
                               std::function<bool()> compression)
    : FNext(std::move(next)), FDispatcher(dispatcher), FCompression(std::move(compression)) {}

http::TAdmission TKeptReplyGate::Admit(const http::TWebRequest& request) const {
  http::TAdmission admission = FNext ? FNext->Admit(request) : http::TAdmission{};
  if (admission.Reply || !FDispatcher.MayAnswerKept(request)) return admission;
  // The check outlives this call: it keeps its own copy of the request (a GET without a body).
  admission.Check = [self = shared_from_this(), request, before = std::move(admission.Check)]() {
    if (before)
      if (auto reply = before()) return reply;
    return self->Answer(request);
  };
  return admission;
}

std::optional<http::TWebResponse> TKeptReplyGate::Answer(const http::TWebRequest& request) const {
  http::TWebResponse response;
  const bool compression = FCompression && FCompression();
  response.MayGzip = compression;
  if (!FDispatcher.AnswerKept(request, response)) return std::nullopt;
  if (compression) {
    try {
      http::CompressReply(response, request.GetHeaderList("Accept-Encoding"));
    } catch (const std::exception&) {
      // sent as it is, as a dispatched reply would be
    }
  }
  return response;
}

}  // namespace corvalis::server
