#include "platform/http/ReplyParts.h"

#include <charconv>
#include <utility>

#include "platform/threads/WorkerPool.h"

namespace corvalis::http {

TReplyParts::TReplyParts(bool chunked, std::string acceptEncoding)
    : FChunked(chunked), FAcceptEncoding(std::move(acceptEncoding)) {}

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
  std::unique_lock lock(FLock);
  if (!WaitWritten(lock)) throw EReplyAborted("the reply could not be sent");
  FFrame.clear();
  if (!FStarted) {
    FStarted = true;
    FStatus = response.StatusCode;
    if (ShouldCompress(response, FAcceptEncoding, part.size())) {
      TWebResponse head = response;  // headers only: the body is not the handler's to give away
      head.Body.clear();
      SetGzipHeaders(head);
      FFrame = Head(head);
      FGzip = std::make_unique<TGzipStream>();
    } else {
      FFrame = Head(response);
    }
  }
  if (FGzip) {
    FData.clear();
    FGzip->Add(part, FData);
  } else {
    std::swap(FData, part);
  }
  part.clear();
  WriteData(lock, false);
  return true;
}

bool TReplyParts::End(const TWebResponse& response, bool failed) {
  std::unique_lock lock(FLock);
  if (!WaitWritten(lock)) return false;
  if (failed || response.StatusCode != FStatus) {
    FFailed = true;
    return false;
  }
  FFrame.clear();
  FData.clear();
  if (FGzip) {
    FGzip->Add(response.Body, FData);
    FGzip->Finish(FData);
  } else {
    FData = response.Body;
  }
  WriteData(lock, true);
  lock.lock();
  return WaitWritten(lock);
}

bool TReplyParts::WaitWritten(std::unique_lock<std::mutex>& lock) {
  if (FWriting) {
    threads::TPeerWait peer;  // the client's pace: another dispatch may run meanwhile
    FIdle.wait(lock, [&] { return !FWriting; });
  }
  return !FFailed;
}

void TReplyParts::WriteData(std::unique_lock<std::mutex>& lock, bool last) {
  FTrailer.clear();
  if (FChunked && !FData.empty()) {
    char size[16];
    const auto end = std::to_chars(size, size + sizeof size, FData.size(), 16).ptr;
    FFrame.append(size, end).append("\r\n");
    FTrailer = "\r\n";
  }
  if (FChunked && last) FTrailer += "0\r\n\r\n";
  FBodyBytes += FData.size();
  if (FFrame.empty() && FData.empty() && FTrailer.empty()) return lock.unlock();  // gzip kept it all
  FWriting = true;
  lock.unlock();
  StartWrite(FFrame, FData, FTrailer);
}

void TReplyParts::Written(bool ok) {
  std::lock_guard lock(FLock);
  FWriting = false;
  if (!ok) FFailed = true;
  FIdle.notify_all();
}

void TReplyParts::Fail() {
  std::lock_guard lock(FLock);
  FFailed = true;
}

}  // namespace corvalis::http
