/*
 * Turns a parsed Beast message into the request type that handlers read. The target is kept as
 * received and also split into path and query, and the body is moved out last, once the other
 * fields have been copied.
 */
#include "platform/http/RequestMessage.h"

#include <iterator>

#include "platform/text/AsciiText.h"

namespace corvalis::http {
namespace {

// Splits the request target into the decoded path and the raw query.
void SplitTarget(std::string_view target, TWebRequest& request) {
  // Absolute form; the scheme's case does not matter.
  if (text::StartsWithTextAscii(target, "http://") || text::StartsWithTextAscii(target, "https://")) {
    const auto slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const auto question = target.find('?');
  // The split comes before decoding, so an encoded "%3F" stays in the path instead of starting the
  // query.
  request.PathInfo = PercentDecode(target.substr(0, question));
  if (question != std::string_view::npos) request.Query = std::string(target.substr(question + 1));
}

}  // namespace

TWebRequest FromMessage(boost::beast::http::request<boost::beast::http::string_body> message) {
  TWebRequest request;
  request.Method = std::string(message.method_string());
  request.Version = message.version() < 11 ? 10 : 11;
  request.Target = std::string(message.target());
  SplitTarget(request.Target, request);
  request.Headers.reserve(std::distance(message.begin(), message.end()));
  for (const auto& field : message)
    request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.Body = std::move(message.body());
  return request;
}

}  // namespace corvalis::http
