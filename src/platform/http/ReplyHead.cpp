#include "platform/http/ReplyHead.h"

#include <boost/beast/http.hpp>

#include "platform/http/HttpDate.h"

namespace corvalis::http {

namespace bhttp = boost::beast::http;

namespace {

// A reason phrase may quote request text (the REST dispatcher's does): a CR or LF in it
// would end the status line and let the caller write headers of its own.
std::string SafeReason(std::string reason) {
  for (char& c : reason)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') c = ' ';
  return reason;
}

// Appends the header as an HTTP/1.1 response writes it: the status line (the standard phrase
// when no reason is set), each field in the order the header holds them, an empty line.
void AppendHeader(std::string& out, const bhttp::response_header<>& header) {
  const unsigned code = header.result_int();
  const char status[] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         '1',
                         '.',
                         '1',
                         ' ',
                         static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10),
                         ' '};
  out.append(status, sizeof status);
  const auto reason = header.reason();
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& field : header) {
    const auto name = field.name_string();
    const auto value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

bool HasNoContent(int status) { return status == 304 || status == 204 || (status >= 100 && status < 200); }

void AppendReplyHead(std::string& out, const TWebResponse& response, bool keepAlive, bool http10,
                     std::string_view strictTransportSecurity, std::optional<std::uint64_t> length, bool chunked) {
  bhttp::response<bhttp::empty_body> header;  // the body goes beside it
  header.version(11);
  header.result(static_cast<unsigned>(response.StatusCode));
  if (!response.ReasonPhrase.empty()) header.reason(SafeReason(response.ReasonPhrase));
  header.set(bhttp::field::date, HttpDateNow());
  header.set(bhttp::field::content_type,
             response.ContentType.empty() ? std::string(kDefaultContentType) : response.ContentType);
  if (response.LastModified) header.set(bhttp::field::last_modified, FormatHttpDate(*response.LastModified));
  for (const auto& [name, value] : response.Headers) header.insert(name, value);
  if (!strictTransportSecurity.empty()) header.set(bhttp::field::strict_transport_security, strictTransportSecurity);
  if (!keepAlive) header.keep_alive(false);
  else if (http10) header.set(bhttp::field::connection, "keep-alive");
  if (length) header.content_length(*length);
  else if (chunked) header.set(bhttp::field::transfer_encoding, "chunked");
  AppendHeader(out, header.base());
}

}  // namespace corvalis::http
