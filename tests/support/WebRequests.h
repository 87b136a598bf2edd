#pragma once
// Requests as the listener hands them on, for tests that call a gate, a dispatcher or a web
// module directly, and the Authorization value of Basic credentials.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/WebRequest.h"
#include "platform/text/Base64.h"

namespace corvalis::testing {

// The "Authorization" value of HTTP Basic credentials.
inline std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + text::EncodeBase64(std::string(user) + ":" + std::string(password));
}

// `target` split as the listener splits it: the path, percent-decoded, into PathInfo and what
// follows "?" into Query.
inline http::TWebRequest WebRequest(std::string method, const std::string& target,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string remoteAddr = {}, std::string body = {}) {
  http::TWebRequest request;
  request.Method = std::move(method);
  request.Target = target;
  const auto question = target.find('?');
  request.PathInfo = http::PercentDecode(target.substr(0, question));
  if (question != std::string::npos) request.Query = target.substr(question + 1);
  request.Headers = std::move(headers);
  request.RemoteAddr = std::move(remoteAddr);
  request.Body = std::move(body);
  return request;
}

}  // namespace corvalis::testing
