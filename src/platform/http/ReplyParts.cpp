#include "platform/http/ReplyParts.h"

#include <charconv>
#include <utility>

namespace corvalis::http {
namespace {

// zlib's fastest: a reply in parts cannot wait for libdeflate, which wants the whole body.
constexpr int kPartsGzipLevel = 1;

}  // namespace

TReplyParts::TReplyParts(bool chunked, std::string acceptEncoding, bool compressing)
    : FChunked(chunked), FAcceptEncoding(std::move(acceptEncoding)), FCompressing(compressing) {}

bool TReplyParts::Started() const {
  std::lock_guard lock(FLock);
  return FStarted;
}

int TReplyParts::Status() const {
  std::lock_guard lock(FLock);
  return FStatus;
}

std::uint64_t TReplyParts::BodyBytes() const {
  std::lock_guard lock(FLock);
  return FBodyBytes;
}

bool TReplyParts::Send(const TWebResponse& response, std::string& part) {
  if (FFailed) throw EReplyAborted("the reply could not be sent");
  FFrame.clear();
  if (!Started()) {
    if (ShouldCompress(response, FAcceptEncoding, part.size())) {
      TWebResponse headers = response;  // headers only: the body is not the handler's to give away
      headers.Body.clear();
      SetGzipHeaders(headers);
      FFrame = Head(headers);
      FGzip = std::make_unique<text::TDeflater>(kPartsGzipLevel, text::TDeflateWrapper::Gzip);
    } else if (FCompressing && ShouldCompress(response, "gzip", part.size())) {
      TWebResponse headers = response;
      headers.Body.clear();
      AddVaryAcceptEncoding(headers);
      FFrame = Head(headers);
    } else {
      FFrame = Head(response);
    }
    std::lock_guard lock(FLock);
    FStarted = true;
    FStatus = response.StatusCode;
  }
  if (FGzip) {
    FData.clear();
    FGzip->Put(part, [this](std::string_view piece) { FData.append(piece); });
  } else {
    std::swap(FData, part);
  }
  part.clear();
  if (!WriteData(false)) throw EReplyAborted("the reply could not be sent");
  return true;
}

bool TReplyParts::End(const TWebResponse& response, bool failed) {
  if (FFailed) return false;
  if (failed || response.StatusCode != Status()) {
    FFailed = true;
    return false;
  }
  FFrame.clear();
  FData.clear();
  if (FGzip) {
    const auto append = [this](std::string_view piece) { FData.append(piece); };
    FGzip->Put(response.Body, append);
    FGzip->Finish(append);
  } else {
    FData = response.Body;
  }
  return WriteData(true);
}

bool TReplyParts::WriteData(bool last) {
  FTrailer.clear();
  if (FChunked && !FData.empty()) {
    char size[16];
    const auto end = std::to_chars(size, size + sizeof size, FData.size(), 16).ptr;
    FFrame.append(size, end).append("\r\n");
    FTrailer = "\r\n";
  }
  if (FChunked && last) FTrailer += "0\r\n\r\n";
  {
    std::lock_guard lock(FLock);
    FBodyBytes += FData.size();
  }
  if (FFrame.empty() && FData.empty() && FTrailer.empty()) return !FFailed;  // gzip kept it all
  if (Write(FFrame, FData, FTrailer)) return !FFailed;
  FFailed = true;
  return false;
}

}  // namespace corvalis::http
