/*
 * Helpers that fill in a reply: headers, redirects and the HTML error page. SetErrorPage passes
 * its texts through HtmlEscape before placing them in the markup.
 */
#include "platform/http/WebResponse.h"

#include "platform/text/AsciiText.h"

namespace corvalis::http {

void TWebResponse::SetHeader(std::string name, std::string value) {
  // The first header of that name keeps its position and its original spelling; only the value
  // changes.
  for (auto& header : Headers) {
    if (text::SameTextAscii(header.first, name)) {
      header.second = std::move(value);
      return;
    }
  }
  Headers.emplace_back(std::move(name), std::move(value));
}

void TWebResponse::SendRedirect(std::string location) {
  StatusCode = 302;
  SetHeader("Location", std::move(location));
  Body.clear();
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped again: "<"
  // gives "&lt;", not "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void SetErrorPage(TWebResponse& response, std::string_view message, std::string_view pathInfo) {
  // Clears status, headers and body set so far, so message and pathInfo must not point into this
  // response.
  response = TWebResponse{};
  response.StatusCode = 500;
  response.Body = "<html><body><h1>Internal Application Error</h1>\r\n<p>" + HtmlEscape(message) +
                  "</p>\r\n<hr width=\"100%\"><i>" + HtmlEscape(pathInfo) + "</i></body></html>\r\n";
}

}  // namespace corvalis::http
