#pragma once
// A reply whose body goes out in parts while its handler is still making it: memory per reply
// bounded by a part, whatever the length of the body.
//
// The listener offers a stream (TWebResponse::Stream) to every handler whose reply it can send
// chunked, without knowing the length first (HTTP/1.1 clients); gzipped as it goes where the
// reply would be compressed whole. A handler that never sends through it answers as any other,
// with its length. HEAD requests get no stream, nor do HTTP/1.0 clients: their body would end
// with the connection, where a failure half-way could not be told from the end, so they get
// the reply whole (or the failure, as for any reply).
//
// After the handler returns, the listener sends the response's Body as the last part and ends
// the body, unless the handler threw or its status is no longer the one sent with the head (a
// failure after the head went out): the connection is then closed with the body unended,
// which every client reads as an incomplete reply, never as a whole one.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace corvalis::http {

struct TWebResponse;

// A body that grows past what its handler holds whole (at least this) goes out in parts of
// about this size as they are made; a shorter one stays whole and goes out with its length.
inline constexpr std::size_t kReplyPartSize = 128 * 1024;

// A reply in parts holds its web module (and the statement it reads) until the client has
// taken the last part. So that slow readers never hold every module, at most this many
// replies go out in parts at once; the others are sent whole.
inline constexpr std::size_t kMaxRepliesInParts = 16;

// The client is gone or stopped reading for the write timeout, or the listener is closing.
class EReplyAborted : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TReplyStream {
public:
  virtual ~TReplyStream() = default;

  // The first call sends the head of `response` (status, reason, type and headers; not its
  // Body), which fixes the reply's status; or returns false, taking nothing, when the listener
  // sends as many replies in parts as it will at once: the handler then keeps its whole body
  // and answers as any other. Every call that returns true sent `part` as the next piece of
  // the body and left it empty with its room kept; it returns once the piece is written.
  // Throws EReplyAborted; nothing more can be sent then.
  virtual bool Send(const TWebResponse& response, std::string& part) = 0;
  // True once the head went out.
  virtual bool Started() const = 0;
};

}  // namespace corvalis::http
