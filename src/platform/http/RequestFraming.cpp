/*
 * Judges a request from its parsed header alone, without touching the body. One function tells
 * whether the client is waiting for a go-ahead; the other returns a fixed error text, or an empty
 * view when it finds nothing to object to. Neither keeps state between calls.
 */
#include "platform/http/RequestFraming.h"

#include <cstddef>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "platform/text/AsciiText.h"

namespace corvalis::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

bool ExpectsContinue(const bhttp::request_header<>& header) {
  if (header.version() < 11) return false;
  const auto expect = header[bhttp::field::expect];
  return beast::iequals(expect, "100-continue");
}

std::string_view FramingFault(const bhttp::request_header<>& header) {
  std::size_t codings = 0;
  bool chunkedOnly = true;
  // Repeated fields and comma lists are counted together, so "gzip, chunked" and two separate
  // "chunked" fields both give two codings and are refused. Empty list items are skipped:
  // "chunked," still counts one.
  for (auto [field, end] = header.equal_range(bhttp::field::transfer_encoding); field != end; ++field) {
    for (std::string_view list = field->value(); !list.empty();) {
      const auto comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      coding = text::Trim(coding);
      if (coding.empty()) continue;
      ++codings;
      chunkedOnly = chunkedOnly && beast::iequals(coding, "chunked");
    }
    // An empty value never enters the inner loop, so it is caught here, even beside a valid
    // "chunked" field.
    if (field->value().empty()) chunkedOnly = false;
  }
  if (header.count(bhttp::field::transfer_encoding) && (codings != 1 || !chunkedOnly))
    return "Bad request: unsupported Transfer-Encoding";
  const auto hosts = header.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && header.version() >= 11)) return "Bad request: missing or repeated Host";
  return {};
}

}  // namespace corvalis::http
