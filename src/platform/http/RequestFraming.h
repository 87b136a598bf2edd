#pragma once
// What a request's header says about how it is framed, checked before its body is read.
// Pure functions: any thread; nothing throws.
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace corvalis::http {

// "Expect: 100-continue" on an HTTP/1.1 request: the client holds its body back until told.
bool ExpectsContinue(const boost::beast::http::request_header<>& header);

// Why a request's framing or its Host cannot be trusted (RFC 9112, sections 3.2 and 6), or
// empty. A Transfer-Encoding other than "chunked" alone is a coding this server does not
// know, or one after which the body's end is unknown: read as "no body", the body would be
// taken for the next request, which a proxy in front may frame differently.
std::string_view FramingFault(const boost::beast::http::request_header<>& header);

}  // namespace corvalis::http
