#pragma once
// The reply a web module fills in; the listener writes it out once dispatch returns.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/Refusal.h"

namespace corvalis::http {

class TReplyStream;

inline constexpr std::string_view kDefaultContentType = "text/html; charset=UTF-8";

struct TWebResponse {
  int StatusCode = 200;
  std::string ReasonPhrase;                                  // empty: the standard phrase of StatusCode
  std::string ContentType;                                   // empty: kDefaultContentType
  std::vector<std::pair<std::string, std::string>> Headers;  // extra headers, in order
  std::string Body;
  // Set for HEAD replies: the length announced without sending a body.
  std::optional<std::uint64_t> ContentLengthOnly;
  std::optional<std::chrono::system_clock::time_point> LastModified;
  // Set by the listener when the body may go out in parts as it is made (ReplyStream.h).
  TReplyStream* Stream = nullptr;
  // A body kept elsewhere and shared by many replies (a kept reply, rpc/ReplyCache.h): sent
  // instead of Body, never copied, and never compressed again (its gzipped form is another
  // such body, sent with Content-Encoding set).
  std::shared_ptr<const std::string> SharedBody;
  // Set by the listener before dispatch when its replies may go out gzipped (compression on);
  // a handler with a gzipped form of its own then sends that to a client that accepts gzip.
  bool MayGzip = false;
  // Set when the reply refuses the request by a limit (Refusal.h), for the metrics.
  TRefusal Refusal = TRefusal::None;

  void SetHeader(std::string name, std::string value);
  void SendRedirect(std::string location);  // 302 with Location
};

// "Internal Application Error" page for a failure while answering PathInfo; both texts escaped.
void SetErrorPage(TWebResponse& response, std::string_view message, std::string_view pathInfo);

std::string HtmlEscape(std::string_view text);

}  // namespace corvalis::http
