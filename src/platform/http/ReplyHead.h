#pragma once
// The head of a reply as the listener writes it: the status line, `Date`, `Content-Type`,
// the handler's own fields, then the framing (`Connection`, `Content-Length` or
// `Transfer-Encoding`), serialized from Beast's fields into one string that goes out
// gathered with the body. Pure functions: any thread; nothing throws but std::bad_alloc.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/WebResponse.h"

namespace corvalis::http {

// Statuses whose replies carry no body and so announce no length.
bool HasNoContent(int status);

// Appends the head of `response` to `out`: with `length`, or without one (a body in parts:
// chunked when `chunked`, else ended by the connection). `http10`: the request was HTTP/1.0,
// so staying open is said in so many words. `strictTransportSecurity`: the value of that field
// on an HTTPS connection (none when empty). A reason phrase's control characters become spaces.
void AppendReplyHead(std::string& out, const TWebResponse& response, bool keepAlive, bool http10,
                     std::string_view strictTransportSecurity, std::optional<std::uint64_t> length,
                     bool chunked = false);

}  // namespace corvalis::http
