#pragma once
// The parsed HTTP message as the web module sees it: the listener's one conversion, also used
// by the request-path fuzz target so that it feeds the modules exactly what the listener does.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/WebRequest.h"

namespace corvalis::http {

// Method, target split into the decoded path and the raw query, headers in arrival order,
// the body moved (one copy of a large body, not two). RemoteAddr and LocalPort stay unset.
TWebRequest FromMessage(boost::beast::http::request<boost::beast::http::string_body> message);

}  // namespace corvalis::http
