#pragma once
// The listener's side of a reply sent in parts (ReplyStream.h): how the parts are framed on
// the wire.
//
// Chunked to an HTTP/1.1 client; as they are to an HTTP/1.0 one, whose body then ends with
// the connection. Gzipped on the way when the reply qualifies (ReplyCompression.h). The
// connection supplies the head's text and the writing, which the thread that makes the parts
// does itself: each Send returns once its part is written.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http/ReplyCompression.h"
#include "platform/http/ReplyStream.h"
#include "platform/http/WebResponse.h"
#include "platform/text/Deflater.h"

namespace corvalis::http {

class TReplyParts : public TReplyStream {
public:
  // `chunked`: false for an HTTP/1.0 client. `acceptEncoding`: the request's, or empty when
  // replies are not compressed. `compressing`: whether replies are compressed for clients that
  // ask (then a reply that qualifies carries Vary even when this client did not ask).
  TReplyParts(bool chunked, std::string acceptEncoding, bool compressing = true);

  bool Send(const TWebResponse& response, std::string& part) override;  // always true
  bool Started() const override;

  // Once the handler returned, having sent parts: sends `response.Body` as the last part and
  // ends the body, and returns true once all of it is written. False, sending nothing more,
  // when the reply must be cut instead: the handler failed (`failed`), its status is no longer
  // the one sent, or a write failed.
  bool End(const TWebResponse& response, bool failed);
  // The status sent with the head.
  int Status() const;
  // The bytes of body handed to the connection so far (compressed ones when gzipped).
  std::uint64_t BodyBytes() const;

protected:
  // The head's text for `response` (whose headers already carry the compression's), with the
  // framing's fields: "Transfer-Encoding: chunked", or no length at all.
  virtual std::string Head(const TWebResponse& response) = 0;
  // Writes the pieces, in order; false when the write failed.
  virtual bool Write(std::string_view frame, std::string_view data, std::string_view trailer) = 0;
  // From any thread: every Send and End from now on fails. The write in progress ends as the
  // connection does.
  void Fail() { FFailed = true; }
  bool Failed() const { return FFailed; }

private:
  // Frames what FData holds (the last part: with the end of the body) and writes it; false when
  // the write failed.
  bool WriteData(bool last);

  const bool FChunked;
  const std::string FAcceptEncoding;
  const bool FCompressing;
  std::atomic<bool> FFailed = false;
  mutable std::mutex FLock;  // what the connection reads once the reply ended
  bool FStarted = false;
  int FStatus = 0;
  std::unique_ptr<text::TDeflater> FGzip;
  std::string FFrame;    // the head (first part only), then the chunk's size line
  std::string FData;     // the part being written
  std::string FTrailer;  // the chunk's end, and after the last one the end of the body
  std::uint64_t FBodyBytes = 0;
};

}  // namespace corvalis::http
