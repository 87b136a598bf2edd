#pragma once
// One accepted connection, over TCP or TLS (one template over the stream; HTTPS shares
// everything else): it reads a request whole, admits it (framing, address and body
// ceilings, the gate), dispatches it, writes the reply and then reads the next one on a
// persistent connection, or drains what the client still sends and closes. It only does
// I/O: what a request is answered with is the gate's and the web module's.
//
// Threading: every handler runs on the connection's strand (an I/O thread of the runtime,
// or the lane apart's for an address lately refused). A dispatch runs on the I/O thread that
// read the request when a place is free there (DispatchHere.h), else on a worker; a slow
// check on the check threads, a refusal in the background on the refusals' thread; each
// posts its outcome back to the strand. A reply in parts is written by the dispatch's own
// thread (StreamedReply.h). Close and CloseIfIdle may be called from any thread.
// Failures: nothing escapes a handler. A request that cannot be read is refused with a
// short reply (or the connection just closes); a failing gate, check or handler is answered
// 500 with its message; a failed write or an expired deadline closes the connection.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/AddressKey.h"
#include "platform/http/BadRequestLog.h"
#include "platform/http/DispatchHere.h"
#include "platform/http/ListenerRuntime.h"
#include "platform/http/ReplyCompression.h"
#include "platform/http/ReplyHead.h"
#include "platform/http/RequestFraming.h"
#include "platform/http/RequestMessage.h"
#include "platform/http/StreamedReply.h"
#include "platform/http/TlsContext.h"
#include "platform/threads/BackgroundPriority.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Who is at the other end, and on which of our ports.
struct TPeer {
  std::string Address;
  unsigned short LocalPort = 0;
  std::string AddressKey;  // the unit its requests are counted and refused in (AddressKey.h)
  bool Counted = false;    // counted against the per-address connection ceiling
  bool Apart = false;      // lately refused past a failure budget: served on the lane apart
  // A trusted proxy (TListenerSettings::TrustedProxies): each request names its own client,
  // who is counted, refused and put apart instead of the proxy. Its connections carry every
  // client's requests, so no ceiling per source address holds them back.
  bool Trusted = false;
};

// A connection's handlers run on its strand, named by its concrete type: no type-erased
// executor is copied or called per operation.
using TStrand = asio::strand<asio::io_context::executor_type>;
using TSocket = asio::basic_stream_socket<tcp, TStrand>;
using TTimer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, TStrand>;
using TPlainStream = TSocket;

// A connection is one chain of operations, each started where the one before completed: its
// handlers are continuations. An operation that completes at once (a send the socket takes
// whole, a read whose bytes are there) then has its handler run on the same thread after the
// current one, instead of waking another I/O thread to run it (a futex and a thread switch).
template <class Handler>
struct TContinuation {
  Handler Inner;
  template <class... Args>
  void operator()(Args&&... args) {
    Inner(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(TContinuation*) { return true; }
};

template <class Handler>
TContinuation<std::decay_t<Handler>> Continuation(Handler&& handler) {
  return {std::forward<Handler>(handler)};
}
using TTlsStream = beast::ssl_stream<TSocket>;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// One accepted connection, over TCP or TLS: (TLS handshake,) read a request, admit and
// dispatch it, write the reply; then read the next one on a persistent connection, or close.
template <class TStream>
class TConnection final : public TConnectionBase {
public:
  // Refused: past the connection ceiling; RefusedAddress: past the per-address one.
  enum class Kind { Served, Refused, RefusedAddress };
  static constexpr bool kTls = std::is_same_v<TStream, TTlsStream>;

  // `tls`: the context the stream was made with, held as long as the stream.
  template <class... StreamArgs>
  TConnection(THttpListener::Runtime& runtime, Kind kind, TPeer peer, std::shared_ptr<TTlsContext> tls,
              StreamArgs&&... streamArgs)
      : FSettings(runtime.Current()),
        FTlsHeld(std::move(tls)),
        FStream(std::forward<StreamArgs>(streamArgs)...),
        FTimer(FStream.get_executor()),
        FRuntime(runtime),
        FKind(kind),
        FPeer(std::move(peer)) {}

  // Called on the acceptor's strand. Once registered, the connection can be closed by Drain or
  // Deactivate, on its own strand: everything it does from then on runs there as well.
  void Start() {
    if (FKind == Kind::Served) SetFresh(true);
    {
      std::lock_guard lock(FRuntime.ConnectionsLock);
      FRuntime.Connections.insert(weak_from_this());
    }
    asio::dispatch(FStream.get_executor(), [self = Self()] { self->Admit(); });
  }

  void Admit() {
    if (FKind == Kind::Refused) return Refuse(503, "Too many open connections", TRefusal::Connections);
    if (FKind == Kind::RefusedAddress)
      return Refuse(503, "Too many open connections from this address", TRefusal::AddressConnections);
    AfterTurn([self = Self()] { self->Begin(); });
  }

  // On the lane apart, `next` runs when the lane's turn comes (TLaneApart::Turn); elsewhere
  // at once.
  template <class F>
  void AfterTurn(F next) {
    if (!FPeer.Apart) return next();
    const auto due = FRuntime.Apart.Turn();
    if (!due) return CloseNow();
    if (*due <= Clock::now()) return next();
    FTurn.emplace(FStream.get_executor(), *due);
    FTurn->async_wait([next = std::move(next)](beast::error_code ec) mutable {
      if (!ec) next();
    });
  }

  void Begin() {
    if constexpr (kTls) {
      // The handshake counts against the header time: a client that stalls in it holds a
      // socket for no longer than one that stalls in its header.
      ExpireAt(Clock::now() + FSettings->HeaderTimeout);
      // TLS writes records of its own after the reply (close_notify, session tickets after the
      // handshake): held back by Nagle's algorithm they would wait for a delayed ACK.
      beast::error_code ignored;
      Socket().set_option(tcp::no_delay(true), ignored);
      FStream.async_handshake(
          asio::ssl::stream_base::server, Continuation([self = Self()](beast::error_code ec) {
            if (ec) return self->CloseNow();  // plain HTTP, a bad or a stalled handshake: no reply possible
            self->ReadRequest();
          }));
    } else {
      ReadRequest();
    }
  }

  // The first request's header must arrive within HeaderTimeout; a further one on a
  // persistent connection within IdleTimeout of the last reply. The whole request has
  // RequestTimeout more.
  void ReadRequest() {
    if (FServed > 0 && FPeer.Apart) return AfterTurn([self = Self()] { self->ReadNextRequest(); });
    ReadNextRequest();
  }

  void ReadNextRequest() {
    FParser.emplace();
    FParser->header_limit(kHeaderLimit);
    FParser->body_limit(kBodyLimit);
    const auto wait = FServed == 0 ? FSettings->HeaderTimeout : FSettings->IdleTimeout;
    const auto now = Clock::now();
    FDeadline = now + (FServed == 0 ? std::chrono::seconds(0) : wait) + FSettings->RequestTimeout;
    ExpireAt(std::min(FDeadline, now + wait));
    bhttp::async_read_header(FStream, FBuffer, *FParser,
                             Continuation(beast::bind_front_handler(&TConnection::OnHeader, Self())));
  }

  // Posted by Deactivate: close the socket on the connection's own strand. A reply in parts
  // is cut at once (its thread may hold the strand).
  void Close() override {
    CutParts();
    asio::post(FStream.get_executor(), [self = Self()] { self->CloseNow(); });
  }

  // Posted by Drain: a connection with no request in progress closes; one whose request was
  // read goes on until its reply is written.
  void CloseIfIdle() override {
    asio::post(FStream.get_executor(), [self = Self()] {
      if (!self->FBusy && !self->FFresh) self->CloseNow();
    });
  }

  ~TConnection() override {
    EndRequest();
    SetBusy(false);
    SetFresh(false);
    (FKind == Kind::Served ? FRuntime.OpenConnections : FRuntime.Refusing).fetch_sub(1);
    if (FPeer.Counted) FRuntime.Addresses.LeaveConnection(FPeer.AddressKey);
    std::lock_guard lock(FRuntime.ConnectionsLock);
    FRuntime.Connections.erase(weak_from_this());
  }

private:
  friend class TStreamedReply<TConnection>;
  friend class TPartsOffer<TConnection>;

  static TWebResponse Plain(int status, std::string text, TRefusal refusal = TRefusal::None) {
    TWebResponse response;
    response.StatusCode = status;
    response.Refusal = refusal;
    response.ContentType = "text/plain; charset=UTF-8";
    response.Body = std::move(text);
    return response;
  }

  // Busy: a request read in full whose reply is not yet written (Drain waits for none).
  void SetBusy(bool busy) { Mark(FBusy, FRuntime.Busy, busy); }
  void SetFresh(bool fresh) { Mark(FFresh, FRuntime.Fresh, fresh); }
  // Sets this connection's `flag` and keeps the listener's count of connections with it set.
  void Mark(bool& flag, int& count, bool value) {
    if (flag == value) return;
    flag = value;
    std::lock_guard lock(FRuntime.BusyLock);
    count += value ? 1 : -1;
    FRuntime.BusyChanged.notify_all();
  }

  // A read that ended without the whole request. Refused before the client finished sending:
  // what it still sends is drained after the reply, so that closing does not reset the
  // connection and destroy the reply in transit.
  void ReadFailed(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return Refuse(431, "Request header fields too large", TRefusal::HeaderSize);
    if (ec == bhttp::error::body_limit) return Refuse(413, "Request body too large", TRefusal::BodySize);
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted)
      return Close();
    LogBadRequest(FPeer.Address, ec.message());
    Refuse(400, "Bad request");
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    if (ec) return ReadFailed(ec);
    FRead = true;
    FReceived = Clock::now();
    if (const auto fault = FramingFault(FParser->get()); !fault.empty()) {
      LogBadRequest(FPeer.Address, fault);
      return Refuse(400, std::string(fault));
    }
    // A body announced by its length is held whole as soon as it starts: charge it now.
    if (const auto length = FParser->content_length(); length && !ChargeBodyTo(static_cast<std::size_t>(*length)))
      return Refuse(503, "Service unavailable: too many request bodies in memory", TRefusal::BodyMemory);
    FBodyStart = Clock::now();
    if (FParser->is_done() || !ExpectsContinue(FParser->get())) return ReadBody();
    // The client waits for this before it sends the body; every check its header allows
    // has passed by now.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    ExpireAt(Clock::now() + kWriteTimeout);
    asio::async_write(FStream, asio::buffer(kContinue.data(), kContinue.size()),
                      Continuation([self = Self()](beast::error_code error, std::size_t) {
                        if (error) return self->Close();
                        self->ReadBody();
                      }));
  }

  void ReadBody() {
    if (FParser->is_done()) return OnRequest();
    // With a minimum rate, a silence as long as the grace is below it: the connection ends
    // there (a timed-out stream is closed, so no reply).
    const bool rated = FSettings->MinBodyRate > 0;
    ExpireAt(rated ? std::min(FDeadline, Clock::now() + kBodyRateGrace) : FDeadline);
    bhttp::async_read_some(FStream, FBuffer, *FParser,
                           Continuation(beast::bind_front_handler(&TConnection::OnBody, Self())));
  }

  void OnBody(beast::error_code ec, std::size_t) {
    if (ec) return ReadFailed(ec);
    const auto now = Clock::now();
    const std::size_t received = FParser->get().body().size();
    if (!ChargeBodyTo(received))
      return Refuse(503, "Service unavailable: too many request bodies in memory", TRefusal::BodyMemory);
    if (FParser->is_done()) return OnRequest();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - FBodyStart);
    if (elapsed >= kBodyRateGrace &&
        static_cast<double>(received) * 1000.0 < static_cast<double>(FSettings->MinBodyRate) * elapsed.count())
      return Refuse(408, "Request body too slow", TRefusal::BodyRate, false);
    ReadBody();
  }

  bool ChargeBodyTo(std::size_t size) {
    if (size <= FCharged) return true;
    if (!FRuntime.Bodies.Charge(size - FCharged, FSettings->BodyMemoryBudget)) return false;
    FCharged = size;
    return true;
  }

  void OnRequest() {
    ExpireAt(kNoDeadline);
    SetBusy(true);
    SetFresh(false);  // after SetBusy: Drain never sees the request as neither
    FKeepAlive = FSettings->KeepAlive && FParser->keep_alive();
    FHttp10 = FParser->get().version() < 11;
    FRequest = std::make_shared<TWebRequest>(ToWebRequest(FParser->release()));
    const bool head = FRequest->Method == "HEAD";
    FClientKey = FPeer.AddressKey;
    FRequestApart = false;
    // Trust is looked up again per request: a reload that drops a proxy reaches its open
    // connections at their next request.
    std::shared_ptr<const TListenerSettings> current;
    if (FPeer.Trusted && (current = FRuntime.Current())->TrustedProxies.Contains(FPeer.Address)) {
      auto client = current->TrustedProxies.ClientAddress(FPeer.Address, FRequest->GetHeaderList("X-Forwarded-For"));
      if (!client) {
        LogBadRequest(FPeer.Address, "X-Forwarded-For names no client address");
        return Reply(Plain(400, "Bad request: X-Forwarded-For names no client address"), head);
      }
      FRequest->RemoteAddr = std::move(*client);
      FRequest->ForwardedBy = FPeer.Address;
      FClientKey = AddressKey(FRequest->RemoteAddr);
      // A client lately refused past its budget waits for the lane's turn like a connection of
      // its own would (the proxy did the reading, so the turn is all that is left to pace).
      if (FRuntime.Refused.Contains(FClientKey)) {
        FRequestApart = true;
        const auto due = FRuntime.Apart.Turn();
        if (!due)
          return Reply(Plain(503, "Service unavailable: too many requests from this address", TRefusal::AddressApart),
                       head);
        if (*due > Clock::now()) {
          FTurn.emplace(FStream.get_executor(), *due);
          FTurn->async_wait([self = Self()](beast::error_code ec) {
            if (!ec) self->AdmitRequest();
          });
          return;
        }
      }
    }
    AdmitRequest();
  }

  void AdmitRequest() {
    const bool head = FRequest->Method == "HEAD";
    if (!EnterAddress())
      return Reply(Plain(503, "Service unavailable: too many requests from this address", TRefusal::AddressRequests),
                   head);
    TAdmission admission;
    if (FRuntime.Gate) {
      try {
        admission = FRuntime.Gate->Admit(*FRequest);
      } catch (const std::exception& e) {
        admission.Reply = Plain(500, e.what());
      }
    }
    if (admission.Reply && !admission.Background) return Reply(std::move(*admission.Reply), head);
    if (!admission.Reply && !admission.Check) return Dispatch();
    if (admission.AddressSpent) FRuntime.Refused.Mark(FClientKey);
    if (admission.Check && admission.NotBefore && *admission.NotBefore > Clock::now()) {
      const auto due = *admission.NotBefore;
      admission.NotBefore.reset();
      FTurn.emplace(FStream.get_executor(), due);
      FTurn->async_wait([self = Self(), admission = std::move(admission)](beast::error_code ec) mutable {
        if (!ec) self->RunAdmission(std::move(admission));
      });
      return;
    }
    RunAdmission(std::move(admission));
  }

  // A check or a refusal in the background, on its own lane.
  void RunAdmission(TAdmission admission) {
    if (admission.Check && admission.Hashes) return RunPasswordCheck(std::move(admission.Check));
    auto& lane = admission.Check ? FRuntime.Checks : FRuntime.Refusals;
    PostTo(lane, [self = Self(), admission = std::move(admission)]() mutable {
      if (!admission.Check) threads::EnterBackgroundPriority();
      self->Conclude(admission.Check ? Checked(admission.Check) : std::move(admission.Reply));
    });
  }

  // In the client address's turn on the password lane; a full room may refuse it, now or later.
  void RunPasswordCheck(std::function<std::optional<TWebResponse>()> check) {
    auto refuse = [self = Self()] {
      auto busy = Plain(503, "Service unavailable: too many password checks waiting", TRefusal::PasswordChecks);
      busy.SetHeader("Retry-After", "1");
      self->Conclude(std::move(busy));
    };
    FRuntime.Passwords.Post(
        FClientKey, [self = Self(), check = std::move(check)] { self->Conclude(Checked(check)); }, std::move(refuse));
  }

  static std::optional<TWebResponse> Checked(const std::function<std::optional<TWebResponse>()>& check) {
    try {
      return check();
    } catch (const std::exception& e) {
      return Plain(500, e.what());
    }
  }

  // After a check, on the connection's strand: its reply, or on to dispatch.
  void Conclude(std::optional<TWebResponse> reply) {
    asio::post(FStream.get_executor(), [self = Self(), reply = std::move(reply)]() mutable {
      if (reply) return self->Reply(std::move(*reply), self->FRequest->Method == "HEAD");
      self->Dispatch();
    });
  }

  void Dispatch() {
    const bool head = FRequest->Method == "HEAD";
    std::optional<TWebModulePool::Lease> lease;
    try {
      lease.emplace(FRuntime.Pool->Acquire());
    } catch (const std::exception& e) {
      TWebResponse response;
      response.StatusCode = 500;
      response.Body = e.what();
      if (dynamic_cast<const EPoolExhausted*>(&e)) response.Refusal = TRefusal::Modules;
      return Reply(std::move(response), head);
    }
    // `here`: run on this I/O thread, which is the connection's strand already.
    auto run = [self = Self(), lease = std::move(*lease), head](bool here) mutable {
      TWebResponse response;
      TPartsOffer<TConnection> offer(*self);
      // An HTTP/1.0 body without a length ends with the connection, so a reply cut by a
      // failure would look whole: those clients get the reply whole, or the failure.
      if (!head && !self->FHttp10) response.Stream = &offer;
      response.MayGzip = self->FSettings->Compression;
      bool failed = false;
      try {
        lease->HandleRequest(*self->FRequest, response);
      } catch (const std::exception& e) {
        failed = true;
        response = TWebResponse{};
        response.StatusCode = 500;
        response.Body = e.what();
      }
      const auto parts = offer.Parts;
      if (parts && parts->Started()) {
        const bool ended = parts->End(response, failed);
        parts->Stop();
        { auto done = std::move(lease); }
        self->CloseParts();
        auto end = [self, parts, ended] { self->PartsEnded(*parts, ended); };
        if (here) return end();
        return asio::post(self->FStream.get_executor(), std::move(end));
      }
      if (parts) self->CloseParts();
      { auto done = std::move(lease); }  // back to the pool before the reply goes out
      if (self->FSettings->Compression) {
        try {
          CompressReply(response, self->FRequest->GetHeaderList("Accept-Encoding"));
        } catch (const std::exception&) {
          // sent as it is
        }
      }
      if (here) return self->Reply(std::move(response), head);
      asio::post(self->FStream.get_executor(),
                 [self, response = std::move(response), head]() mutable { self->Reply(std::move(response), head); });
    };
    if (!FPeer.Apart && !FRequestApart) {
      if (TDispatchHere place{FRuntime}; place) {
        auto job = [&run] { run(true); };
        if (FRuntime.Workers.RunHere(job)) return;
      }
    }
    PostTo(FRuntime.Workers, [run = std::move(run)]() mutable { run(false); });
  }

  // A pool starts its threads from the thread that posts, and they keep its priority: from the
  // lane apart (background priority), the task is posted by an I/O thread.
  template <class F>
  void PostTo(threads::TWorkerPool& pool, F task) {
    if (!FPeer.Apart) return pool.Post(std::move(task));
    asio::post(FRuntime.Io, [&pool, task = std::move(task)]() mutable { pool.Post(std::move(task)); });
  }

  TWebRequest ToWebRequest(bhttp::request<bhttp::string_body> message) {
    TWebRequest request = FromMessage(std::move(message));
    request.RemoteAddr = FPeer.Address;
    request.LocalPort = FPeer.LocalPort;
    return request;
  }

  bool EnterAddress() {
    if (!FRuntime.Addresses.EnterRequest(FClientKey, FSettings->MaxRequestsPerAddress)) return false;
    FAddressCounted = true;
    return true;
  }

  void LeaveAddress() {
    if (!std::exchange(FAddressCounted, false)) return;
    FRuntime.Addresses.LeaveRequest(FClientKey);
  }

  // The request ends here: its reply goes out and what the client still sends is drained.
  void Refuse(int status, std::string text, TRefusal refusal = TRefusal::None, bool drain = true) {
    Reply(Plain(status, std::move(text), refusal), false, drain);
  }

  // Answered: the request no longer counts against its address nor its body against the budget.
  void EndRequest() {
    LeaveAddress();
    FRequest.reset();
    FRuntime.Bodies.Release(FCharged);
    FCharged = 0;
    if (FRead) FRuntime.Trim.RequestEnded();
    FRead = false;
  }

  // Tells the observer of the reply about to be written.
  void Report(const TWebResponse& response, bool head) {
    const bool bodyless = head || response.ContentLengthOnly || HasNoContent(response.StatusCode);
    Report(response.StatusCode,
           bodyless              ? 0
           : response.SharedBody ? response.SharedBody->size()
                                 : response.Body.size(),
           response.Refusal);
  }

  void Report(int status, std::uint64_t bodyBytes, TRefusal refusal = TRefusal::None) {
    const auto now = Clock::now();
    const auto elapsed = FRead ? now - FReceived : Clock::duration::zero();
    TRequestRecord record{
        FRequest.get(),
        FRequest ? FRequest->RemoteAddr : FPeer.Address,
        status,
        bodyBytes,
        std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed),
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed),
        refusal};
    FSettings->OnReply(record);
  }

  // Whether the connection may serve another request after this one's reply. Only a request
  // read whole leaves it fit for another.
  bool MayKeepAlive(bool drain) const {
    return FKeepAlive && !drain && !FRuntime.Draining && FServed + 1 < FSettings->MaxRequestsPerConnection;
  }

  // Appends the head of `response` to `out`: with `length`, or without one (a body in parts:
  // chunked when `chunked`, else ended by the connection).
  void AppendHead(std::string& out, const TWebResponse& response, bool keepAlive, std::optional<std::uint64_t> length,
                  bool chunked = false) const {
    std::string_view strictTransportSecurity;
    if constexpr (kTls)
      if (FTlsHeld) strictTransportSecurity = FTlsHeld->StrictTransportSecurity;
    AppendReplyHead(out, response, keepAlive, FHttp10, strictTransportSecurity, length, chunked);
  }

  void Reply(TWebResponse response, bool head = false, bool drain = false) {
    if (FSettings->OnReply) Report(response, head);
    EndRequest();
    const bool keepAlive = MayKeepAlive(drain);
    FKeepAlive = false;
    std::optional<std::uint64_t> length;
    FReplyBody.clear();
    FReplyShared.reset();
    if (!HasNoContent(response.StatusCode)) {
      const auto size = response.SharedBody ? response.SharedBody->size() : response.Body.size();
      length = response.ContentLengthOnly.value_or(size);
      if (!head && !response.ContentLengthOnly) {
        if (response.SharedBody) FReplyShared = std::move(response.SharedBody);  // shared, not copied
        else FReplyBody = std::move(response.Body);
      }
    }
    FReplyHead.clear();
    AppendHead(FReplyHead, response, keepAlive, length);
    // Header and body in one gathered write: one system call, and over TLS one record for a
    // small reply (the TLS stream joins the two buffers up to a record's size).
    const std::array<asio::const_buffer, 2> reply{
        asio::buffer(FReplyHead),
        FReplyShared ? asio::const_buffer(asio::buffer(*FReplyShared)) : asio::const_buffer(asio::buffer(FReplyBody))};
    ExpireAt(Clock::now() + kWriteTimeout);
    if constexpr (kTls) {
      // A kept body over TLS: the head first, then the body on its own (the TLS stream took
      // the gathered pair as the head alone).
      if (FReplyShared)
        return asio::async_write(FStream, asio::buffer(FReplyHead),
                                 Continuation([self = Self(), drain, keepAlive](beast::error_code ec, std::size_t) {
                                   if (ec) return self->Finish(drain, false);
                                   asio::async_write(
                                       self->FStream, asio::buffer(*self->FReplyShared),
                                       Continuation([self, drain, keepAlive](beast::error_code ec, std::size_t) {
                                         self->Finish(drain, keepAlive && !ec);
                                       }));
                                 }));
    }
    asio::async_write(FStream, reply,
                      Continuation([self = Self(), drain, keepAlive](beast::error_code ec, std::size_t) {
                        self->Finish(drain, keepAlive && !ec);
                      }));
  }

  void Finish(bool drain, bool keepAlive) {
    SetBusy(false);
    FReplyShared.reset();
    if (keepAlive) {
      ++FServed;
      return ReadRequest();  // a pipelined request may wait in FBuffer already
    }
    if constexpr (kTls) {
      if (!drain) {
        // close_notify, then the socket closes as a plain one does, without waiting for the
        // client's close_notify (TLS does not ask the closing side to wait for it; a round
        // trip per connection saved). Marking it as received makes the shutdown send only.
        SSL_set_shutdown(FStream.native_handle(), SSL_RECEIVED_SHUTDOWN);
        ExpireAt(Clock::now() + kTlsShutdownTimeout);
        return FStream.async_shutdown(Continuation([self = Self()](beast::error_code) { self->CloseSocket(); }));
      }
    } else {
      // Closing sends the FIN; a separate shutdown first would only cost a system call. Before
      // a drain, the FIN goes now and the reading goes on.
      if (!drain) return CloseSocket();
      beast::error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    ExpireAt(Clock::now() + FSettings->DrainTimeout);  // for the whole drain, not per read
    Drain(0);
  }

  // Reads and drops until the client stops sending, the time is up, or it sent too much.
  void Drain(std::size_t drained) {
    if (drained > FSettings->DrainLimit) return CloseSocket();
    FStream.async_read_some(asio::buffer(FDrain),
                            Continuation([self = Self(), drained](beast::error_code ec, std::size_t size) {
                              if (ec) return self->CloseSocket();
                              self->Drain(drained + size);
                            }));
  }

  // The reply in parts a handler opens with its first part (StreamedReply.h); nullptr when
  // kMaxRepliesInParts go out in parts already.
  std::shared_ptr<TStreamedReply<TConnection>> OpenParts() {
    if (FRuntime.RepliesInParts.fetch_add(1) >= kMaxRepliesInParts) {
      FRuntime.RepliesInParts.fetch_sub(1);
      return nullptr;
    }
    std::string acceptEncoding;
    if (FSettings->Compression) acceptEncoding = FRequest->GetHeaderList("Accept-Encoding");
    // A body of unknown length ends an HTTP/1.0 connection.
    auto parts = std::make_shared<TStreamedReply<TConnection>>(Self(), MayKeepAlive(false) && !FHttp10,
                                                               std::move(acceptEncoding), FSettings->Compression);
    std::lock_guard lock(FPartsLock);
    FParts = parts;
    return parts;
  }

  // True when a reply in parts is open: it is cut (ReplyParts.h), and closes when it ends.
  bool CutParts() {
    std::lock_guard lock(FPartsLock);
    if (FParts) FParts->Cut();
    return FParts != nullptr;
  }

  void CloseParts() {
    FRuntime.RepliesInParts.fetch_sub(1);
    std::lock_guard lock(FPartsLock);
    FParts.reset();
  }

  // On the strand, once a reply in parts was ended (`ended`) or cut.
  void PartsEnded(const TStreamedReply<TConnection>& parts, bool ended) {
    if (FSettings->OnReply) Report(parts.Status(), parts.BodyBytes());
    EndRequest();
    FKeepAlive = false;
    if (!ended) return CloseNow();  // the body stays unended: the client sees it incomplete
    Finish(false, parts.KeepAlive());
  }

  std::shared_ptr<TConnection> Self() { return std::static_pointer_cast<TConnection>(shared_from_this()); }
  TSocket& Socket() { return beast::get_lowest_layer(FStream); }
  // Ends the operation in progress (it completes as aborted); the connection ends with it.
  void CloseSocket() {
    beast::error_code ignored;
    Socket().close(ignored);
  }
  void CloseNow() {
    if (CutParts()) return;  // the reply's end closes the socket
    if (FTurn) FTurn->cancel();
    beast::error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    CloseSocket();
  }

  // The phase in progress (handshake, header, body, reply, shutdown, drain) must end by
  // `deadline` (kNoDeadline: none), or the socket is closed. One timer watches it, armed only
  // when the deadline comes before the timer's: on a persistent connection each request moves
  // the deadline later, and the timer, firing early, waits again for the one then in force.
  void ExpireAt(Clock::time_point deadline) {
    FDeadlineNow = deadline;
    if (deadline >= FTimerAt) return;
    FTimerAt = deadline;
    FTimer.expires_at(deadline);  // a wait in progress ends as aborted
    FTimer.async_wait([weak = weak_from_this(), deadline](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) static_cast<TConnection&>(*self).OnTimer(deadline);
    });
  }

  void OnTimer(Clock::time_point armedFor) {
    if (armedFor != FTimerAt) return;  // a wait for an earlier deadline took its place
    FTimerAt = kNoDeadline;
    if (FDeadlineNow == kNoDeadline) return;
    if (Clock::now() < FDeadlineNow) return ExpireAt(FDeadlineNow);
    CloseSocket();
  }

  const std::shared_ptr<const TListenerSettings> FSettings;  // as they were when it was accepted
  const std::shared_ptr<TTlsContext> FTlsHeld;
  TStream FStream;
  TTimer FTimer;  // see ExpireAt
  Clock::time_point FDeadlineNow = kNoDeadline;
  Clock::time_point FTimerAt = kNoDeadline;      // what FTimer waits for
  beast::flat_buffer FBuffer{kReadBufferLimit};  // past it the read fails: 400 (ReadFailed)
  std::string FReplyHead;                        // the reply being written, kept for the next one's
  std::string FReplyBody;
  std::shared_ptr<const std::string> FReplyShared;  // a kept body being written, held until written
  std::array<char, 16384> FDrain;
  std::optional<bhttp::request_parser<bhttp::string_body>> FParser;  // one per request
  std::optional<asio::steady_timer> FTurn;                           // on the lane apart: waiting for its turn
  THttpListener::Runtime& FRuntime;
  bool FBusy = false;   // on the connection's strand only
  bool FFresh = false;  // counted in Runtime::Fresh
  const Kind FKind;
  const TPeer FPeer;
  Clock::time_point FDeadline;  // the whole request by then
  Clock::time_point FBodyStart;
  Clock::time_point FReceived;   // the request header arrived
  std::size_t FCharged = 0;      // bytes of the body budget this connection holds
  bool FRead = false;            // a request's header arrived
  bool FAddressCounted = false;  // the request counts against FClientKey
  std::string FClientKey;        // the request's client (AddressKey.h): the peer's, or
                                 //   the one a trusted proxy names
  bool FRequestApart = false;    // that client is served apart (on this connection)
  std::shared_ptr<TWebRequest> FRequest;
  std::mutex FPartsLock;                                // Close reads FParts from another thread
  std::shared_ptr<TStreamedReply<TConnection>> FParts;  // the reply in parts being sent
  std::size_t FServed = 0;                              // requests answered on this connection
  bool FKeepAlive = false;  // the request read asks for the connection to stay open, and may
  bool FHttp10 = false;     // an HTTP/1.0 request: staying open is said in so many words
};

}  // namespace corvalis::http
