#include "platform/http/ReplyCompression.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

#include <libdeflate.h>

#include "platform/text/AsciiText.h"

namespace corvalis::http {
namespace {

// libdeflate's fastest level: measured faster than zlib's level 1 and smaller too.
constexpr int kLevel = 1;

// The q-value of one "coding;q=x" element (1 when absent, 0 when malformed).
double QValue(std::string_view parameters) {
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const std::string_view parameter = text::Trim(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
    const std::string_view number = text::Trim(parameter.substr(2));
    double q = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), q);
    if (ec != std::errc() || end != number.data() + number.size() || q < 0 || q > 1) return 0;
    return q;
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  double gzip = -1;
  double any = -1;
  while (!acceptEncoding.empty()) {
    const auto comma = acceptEncoding.find(',');
    const std::string_view element = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const auto semicolon = element.find(';');
    const std::string_view coding = text::Trim(element.substr(0, semicolon));
    const double q = semicolon == std::string_view::npos ? 1 : QValue(element.substr(semicolon + 1));
    if (text::SameTextAscii(coding, "gzip") || text::SameTextAscii(coding, "x-gzip")) gzip = std::max(gzip, q);
    else if (coding == "*") any = std::max(any, q);
  }
  return gzip >= 0 ? gzip > 0 : any > 0;
}

bool IsCompressibleType(std::string_view contentType) {
  std::string type = text::LowerAsciiCopy(text::Trim(contentType.substr(0, contentType.find(';'))));
  if (type.starts_with("text/")) return true;
  for (const char* known : {"application/json", "application/javascript", "application/x-javascript",
                            "application/ecmascript", "application/xml", "image/svg+xml"})
    if (type == known) return true;
  return type.ends_with("+json") || type.ends_with("+xml");
}

std::string Gzip(std::string_view data) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kLevel), &libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size = libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("gzip: output buffer too small");
  out.resize(size);
  return out;
}

bool ShouldCompress(const TWebResponse& response, std::string_view acceptEncoding, std::size_t bodySize) {
  if (bodySize <= kMinCompressedSize || response.ContentLengthOnly) return false;
  const int status = response.StatusCode;
  if (status < 200 || status == 204 || status == 206 || status == 304) return false;
  for (const auto& [name, value] : response.Headers)
    if (text::SameTextAscii(name, "Content-Encoding")) return false;
  const std::string_view type = response.ContentType.empty() ? kDefaultContentType : response.ContentType;
  return IsCompressibleType(type) && AcceptsGzip(acceptEncoding);
}

void SetGzipHeaders(TWebResponse& response) {
  response.SetHeader("Content-Encoding", "gzip");
  AddVaryAcceptEncoding(response);
}

void AddVaryAcceptEncoding(TWebResponse& response) {
  for (auto& [name, value] : response.Headers)
    if (text::SameTextAscii(name, "Vary")) {
      value += ", Accept-Encoding";
      return;
    }
  response.Headers.emplace_back("Vary", "Accept-Encoding");
}

bool CompressReply(TWebResponse& response, std::string_view acceptEncoding) {
  if (!ShouldCompress(response, acceptEncoding, response.Body.size())) {
    if (ShouldCompress(response, "gzip", response.Body.size())) AddVaryAcceptEncoding(response);
    return false;
  }
  response.Body = Gzip(response.Body);
  SetGzipHeaders(response);
  return true;
}

}  // namespace corvalis::http
