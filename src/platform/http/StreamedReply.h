#pragma once
// A reply sent in parts from the thread that runs its handler (ReplyParts.h), which writes
// each part itself and waits for it: no hand-off to an I/O thread and back per part. While
// the reply is open nothing else touches the socket: the request's deadline is off during a
// dispatch, and a close asked for meanwhile only shuts the socket down (Cut), leaving the
// closing to the reply's end. A watchdog on an I/O thread shuts the socket down when a
// write takes longer than the write timeout, which ends the write with an error.
//
// Templates over the connection (Connection.h), whose friends they are: they write to its
// stream and build its heads. Threading: Head and Write run on the handler's thread; Cut from
// any thread; Stop from the handler's thread once the reply ended; the watchdog's waits on
// the runtime's I/O threads. A failed write or a cut makes every later part fail.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "platform/http/ListenerSettings.h"
#include "platform/http/ReplyParts.h"
#include "platform/http/ReplyStream.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::http {

template <class TConnection>
class TStreamedReply final : public TReplyParts, public std::enable_shared_from_this<TStreamedReply<TConnection>> {
public:
  using Clock = std::chrono::steady_clock;

  TStreamedReply(std::shared_ptr<TConnection> connection, bool keepAlive, std::string acceptEncoding, bool compressing)
      : TReplyParts(!connection->FHttp10, std::move(acceptEncoding), compressing),
        FConnection(std::move(connection)),
        FKeepAlive(keepAlive),
        FWatchdog(FConnection->FRuntime.Io) {}

  bool KeepAlive() const { return FKeepAlive; }

  // From any thread: every later part fails, and a write in progress ends now.
  void Cut() {
    Fail();
    std::lock_guard lock(FWatchLock);
    if (FWriting) ShutDown();
  }

  // The reply ended: the watchdog lets go of it (and of the connection).
  void Stop() {
    std::lock_guard lock(FWatchLock);
    FStopped = true;
    FWatchdog.cancel();
  }

private:
  std::string Head(const TWebResponse& response) override {
    std::string head;
    FConnection->AppendHead(head, response, FKeepAlive, std::nullopt, !FConnection->FHttp10);
    return head;
  }

  bool Write(std::string_view frame, std::string_view data, std::string_view trailer) override {
    namespace asio = boost::asio;
    const std::array<asio::const_buffer, 3> pieces{asio::buffer(frame), asio::buffer(data), asio::buffer(trailer)};
    {
      std::lock_guard lock(FWatchLock);  // a Cut either comes first or sees the write
      if (Failed()) return false;
      FWriting = true;
      FWriteStarted = Clock::now();
      if (!FWatching) Watch(FWriteStarted + kWriteTimeout);
    }
    boost::system::error_code ec;
    {
      threads::TPeerWait peer;  // the client's pace: another dispatch may run meanwhile
      asio::write(FConnection->FStream, pieces, ec);
    }
    {
      std::lock_guard lock(FWatchLock);
      FWriting = false;
    }
    return !ec;
  }

  // FWatchLock held.
  void Watch(Clock::time_point due) {
    FWatching = true;
    FWatchdog.expires_at(due);
    FWatchdog.async_wait([reply = this->shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lock(reply->FWatchLock);
      reply->FWatching = false;
      if (reply->FStopped) return;
      const auto due = reply->FWriteStarted + kWriteTimeout;
      if (!reply->FWriting) return;  // the next write watches again
      if (Clock::now() >= due) return reply->ShutDown();
      reply->Watch(due);
    });
  }

  void ShutDown() { ::shutdown(FConnection->Socket().native_handle(), SHUT_RDWR); }

  const std::shared_ptr<TConnection> FConnection;  // until the reply ends: CloseParts
  const bool FKeepAlive;
  std::mutex FWatchLock;
  boost::asio::steady_timer FWatchdog;  // on the plain I/O executor: it runs beside a write
  bool FWatching = false;
  bool FWriting = false;
  bool FStopped = false;
  Clock::time_point FWriteStarted;
};

// What a handler is offered: the reply in parts opens with its first part (none when
// kMaxRepliesInParts go out in parts already: Send returns false). Lives on the handler's
// stack, on its thread.
template <class TConnection>
class TPartsOffer final : public TReplyStream {
public:
  explicit TPartsOffer(TConnection& connection) : FConnection(connection) {}
  bool Send(const TWebResponse& response, std::string& part) override {
    if (!Parts && !(Parts = FConnection.OpenParts())) return false;
    return Parts->Send(response, part);
  }
  bool Started() const override { return Parts && Parts->Started(); }

  std::shared_ptr<TStreamedReply<TConnection>> Parts;

private:
  TConnection& FConnection;
};

}  // namespace corvalis::http
