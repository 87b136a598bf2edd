#pragma once
// Compressed replies: a reply of text (JSON, HTML, JavaScript, plain text and the like) above
// kMinCompressedSize goes out gzipped when the request's Accept-Encoding allows gzip. A client
// that does not ask gets the reply untouched.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/WebResponse.h"

namespace corvalis::http {

inline constexpr std::size_t kMinCompressedSize = 1024;

// True when an Accept-Encoding value allows gzip: "gzip" (or "x-gzip") with a q-value above
// 0, or, when gzip is not named, "*" with one.
bool AcceptsGzip(std::string_view acceptEncoding);

// True for the media types worth compressing: text/*, JSON, JavaScript, XML and SVG.
bool IsCompressibleType(std::string_view contentType);

// The gzip member of `data`, at the fastest level.
std::string Gzip(std::string_view data);

// True when a reply of `bodySize` bytes like `response` would be compressed for a client
// sending `acceptEncoding`: a body above kMinCompressedSize of a compressible type, no
// Content-Encoding of its own, a status with a body.
bool ShouldCompress(const TWebResponse& response, std::string_view acceptEncoding, std::size_t bodySize);

// Content-Encoding: gzip, and Accept-Encoding added to Vary.
void SetGzipHeaders(TWebResponse& response);

// Accept-Encoding added to Vary: a reply that another client would get gzipped says so in its
// identity form too, so that a cache keeps the two apart.
void AddVaryAcceptEncoding(TWebResponse& response);

// Compresses `response` in place when `acceptEncoding` allows gzip and the reply qualifies
// (a body above kMinCompressedSize of a compressible type, no Content-Encoding of its own,
// a status with a body): sets Content-Encoding and Vary. True when it did. A reply that
// qualifies but goes out as it is gets Vary alone.
bool CompressReply(TWebResponse& response, std::string_view acceptEncoding);

}  // namespace corvalis::http
