#include "platform/rpc/RestDispatcher.h"

#include <vector>

#include "platform/http/Text.h"

namespace corvalis::rpc {
namespace {

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

bool TDSRESTWebDispatcher::DispatchRequest(const http::WebRequest& request, http::WebResponse& response) {
  const auto segments = Segments(request.PathInfo);
  if (segments.empty() || !http::SameTextAscii(segments[0], "datasnap")) {
    response.StatusCode = 404;
    response.ReasonPhrase = "Expected datasnap context in request " + request.PathInfo;
    return true;
  }
  if (segments.size() < 2 || !http::SameTextAscii(segments[1], "rest")) {
    const std::string afterContext = request.PathInfo.substr(std::min<std::size_t>(request.PathInfo.size(), 9));
    response.StatusCode = 501;
    response.Body = "Specified protocol in request " + afterContext +
                    " is not supported. Current supported protocols are: rest, json, tunnel";
    return true;
  }
  response.StatusCode = 500;
  response.ContentType = "application/json";
  response.Body = R"({"error":"Invalid request format. /className/methodName and eventual parameters expected."})";
  return true;
}

}  // namespace corvalis::rpc
