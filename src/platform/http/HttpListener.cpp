#include "platform/http/HttpListener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/AddressKey.h"
#include "platform/http/RefusedAddresses.h"
#include "platform/http/HttpDate.h"
#include "platform/http/ReplyCompression.h"
#include "platform/http/ReplyParts.h"
#include "platform/http/RequestMessage.h"
#include "platform/http/TlsContext.h"
#include "platform/text/AsciiText.h"
#include "platform/threads/BackgroundPriority.h"
#include "platform/threads/CoreCount.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t CoreCount() { return threads::CoreCount(); }

// One per core (at most four), and one more: a dispatch that runs on an I/O thread (see
// TDispatchHere) may wait on the database, and one thread is always left for the I/O.
std::size_t IoThreadsForCores() { return std::min<std::size_t>(CoreCount(), 4) + 1; }

// A reason phrase may quote request text (the REST dispatcher's does): a CR or LF in it
// would end the status line and let the caller write headers of its own.
std::string SafeReason(std::string reason) {
  for (char& c : reason)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') c = ' ';
  return reason;
}

TWebResponse Plain(int status, std::string text) {
  TWebResponse response;
  response.StatusCode = status;
  response.ContentType = "text/plain; charset=UTF-8";
  response.Body = std::move(text);
  return response;
}

// Statuses whose replies carry no body and so announce no length.
bool HasNoContent(int status) { return status == 304 || status == 204 || (status >= 100 && status < 200); }

// "Expect: 100-continue" on an HTTP/1.1 request: the client holds its body back until told.
bool ExpectsContinue(const bhttp::request_header<>& header) {
  if (header.version() < 11) return false;
  const auto expect = header[bhttp::field::expect];
  return beast::iequals(expect, "100-continue");
}

// Why a request's framing or its Host cannot be trusted (RFC 9112, sections 3.2 and 6), or
// empty. A Transfer-Encoding other than "chunked" alone is a coding this server does not
// know, or one after which the body's end is unknown: read as "no body", the body would be
// taken for the next request, which a proxy in front may frame differently.
std::string_view FramingFault(const bhttp::request_header<>& header) {
  std::size_t codings = 0;
  bool chunkedOnly = true;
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
    if (field->value().empty()) chunkedOnly = false;
  }
  if (header.count(bhttp::field::transfer_encoding) && (codings != 1 || !chunkedOnly))
    return "Bad request: unsupported Transfer-Encoding";
  const auto hosts = header.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && header.version() >= 11)) return "Bad request: missing or repeated Host";
  return {};
}

// Appends the header as an HTTP/1.1 response writes it: the status line (the standard phrase
// when no reason is set), each field in the order the header holds them, an empty line.
void AppendHeader(std::string& out, const bhttp::response_header<>& header) {
  const unsigned code = header.result_int();
  const char status[] = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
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

// What Drain and Deactivate do with a connection of either kind.
class TConnectionBase : public std::enable_shared_from_this<TConnectionBase> {
public:
  virtual ~TConnectionBase() = default;
  virtual void Close() = 0;
  virtual void CloseIfIdle() = 0;
};

struct THttpListener::Runtime {
  Runtime(std::shared_ptr<const TListenerSettings> settings, std::shared_ptr<TTlsContext> tls)
      : Live(settings),
        LiveTls(std::move(tls)),
        Checks(settings->CheckThreads ? settings->CheckThreads : CoreCount(),
               settings->CheckThreads ? settings->CheckThreads : CoreCount()) {}

  // What a new connection takes; Reconfigure replaces them, a connection keeps what it took.
  std::shared_ptr<const TListenerSettings> Current() const {
    std::lock_guard lock(LiveLock);
    return Live;
  }
  std::shared_ptr<TTlsContext> CurrentTls() const {
    std::lock_guard lock(LiveLock);
    return LiveTls;
  }

  // Counted against the per-address ceiling; false when the address is at it.
  bool EnterAddress(const std::string& key, std::size_t limit) {
    std::lock_guard lock(AddressLock);
    return Enter(InFlight, key, limit);
  }
  void LeaveAddress(const std::string& key) {
    std::lock_guard lock(AddressLock);
    Leave(InFlight, key);
  }
  // Counted against the per-address connection ceiling; false when the address is at it.
  bool EnterConnection(const std::string& key, const TListenerSettings& settings) {
    // Never all of them: one address alone cannot hold every connection.
    const std::size_t limit =
        std::min(settings.MaxConnectionsPerAddress, std::max<std::size_t>(1, settings.MaxConnections / 2));
    std::lock_guard lock(AddressLock);
    return Enter(OpenPerAddress, key, limit);
  }
  void LeaveConnection(const std::string& key) {
    std::lock_guard lock(AddressLock);
    Leave(OpenPerAddress, key);
  }
  // One more for `key` unless it is at `limit`; an address at zero keeps no entry (the caller
  // holds AddressLock).
  using TAddressCounts = std::unordered_map<std::string, std::size_t>;
  static bool Enter(TAddressCounts& counts, const std::string& key, std::size_t limit) {
    auto& count = counts[key];
    if (count >= limit) {
      if (count == 0) counts.erase(key);
      return false;
    }
    ++count;
    return true;
  }
  static void Leave(TAddressCounts& counts, const std::string& key) {
    const auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  }
  // Charges `bytes` more of request bodies; false (nothing charged) past the budget.
  bool ChargeBody(std::size_t bytes, std::size_t budget) {
    if (BodyBytes.fetch_add(bytes) + bytes > budget) {
      BodyBytes.fetch_sub(bytes);
      return false;
    }
    return true;
  }
  void RequestEnded();  // arms the give-back of memory once the service is quiet
  void ArmTrim(std::uint64_t seen);

  mutable std::mutex LiveLock;
  std::shared_ptr<const TListenerSettings> Live;
  std::shared_ptr<TTlsContext> LiveTls;  // none: no HTTPS
  // Declared before Io, destroyed after it: destroying Io releases the connections its
  // pending handlers still hold, and each one leaves these on the way out.
  std::mutex ConnectionsLock;
  std::set<std::weak_ptr<TConnectionBase>, std::owner_less<std::weak_ptr<TConnectionBase>>> Connections;
  // Requests read in full whose reply is not yet written; Drain waits for none to be left.
  std::atomic<bool> Draining{false};
  std::mutex BusyLock;
  std::condition_variable BusyChanged;
  int Busy = 0;
  // Accepted, first request not yet read: a stop gives these a moment for it (Drain).
  int Fresh = 0;
  std::atomic<std::size_t> OpenConnections{0};
  std::atomic<std::size_t> Refusing{0};  // connections past the ceiling, being told so
  std::atomic<std::size_t> BodyBytes{0};
  std::atomic<std::size_t> RepliesInParts{0};  // opened and not yet ended (ReplyStream.h)
  std::mutex AddressLock;
  TAddressCounts InFlight;
  TAddressCounts OpenPerAddress;  // connections served, per address
  std::atomic<std::size_t> DispatchingHere{0};  // I/O threads inside a dispatch
  std::atomic<std::uint64_t> RequestsEnded{0};
  std::atomic<bool> TrimArmed{false};
  asio::io_context Io;
  asio::executor_work_guard<asio::io_context::executor_type> Work{Io.get_executor()};
  asio::steady_timer TrimTimer{Io};
  threads::TWorkerPool Workers{TWebModulePool::kMaxConnections};  // one dispatch per core runs at a time
  threads::TWorkerPool Checks;  // slow admission checks, at most one per thread at a time
  // Gate replies sent in the background (refusals past a failure budget): one thread at the
  // lowest priority, so that a flood of them takes only the processor nothing else wants.
  threads::TWorkerPool Refusals{1, 1};
  // Connections from the addresses lately refused there are served apart, on one thread at
  // background priority too: past their accept they take only the processor nothing else wants, and
  // never dispatch on that thread (a dispatch place must not wait for an idle processor).
  TRefusedAddresses Refused;
  // When the next connection apart may go on (TLS handshake, or reading a request): turns are
  // kApartTurn apart, so a flood waits in its own queue instead of taking the processor, and
  // past kApartMaxWait of queue a connection is closed instead. Nothing when it must close.
  std::optional<Clock::time_point> ApartTurn() {
    std::lock_guard lock(ApartLock);
    const auto now = Clock::now();
    const auto due = std::max(now, NextApart);
    if (due - now > kApartMaxWait) return std::nullopt;
    NextApart = due + kApartTurn;
    return due;
  }
  std::mutex ApartLock;
  Clock::time_point NextApart;
  asio::io_context ApartIo;
  asio::executor_work_guard<asio::io_context::executor_type> ApartWork{ApartIo.get_executor()};
  std::thread ApartThread;
  std::shared_ptr<const TRequestGate> Gate;
  // A listening socket, its TLS context (or none), and where its accept puts the peer's address.
  struct TAcceptor {
    std::unique_ptr<tcp::acceptor> Socket;
    bool Tls = false;  // its connections use the runtime's current TLS context
    unsigned short Port = 0;
    tcp::endpoint Peer;  // of the accept in progress; one at a time
  };
  std::vector<std::unique_ptr<TAcceptor>> Acceptors;
  const std::size_t IoThreadCount = IoThreadsForCores();
  std::vector<std::thread> IoThreads;
  TWebModulePool* Pool = nullptr;
};

// A large request leaves its memory in the heap's free lists, where glibc keeps it. Once no
// request has ended for a while, the free pages are given back to the system.
void THttpListener::Runtime::RequestEnded() {
  RequestsEnded.fetch_add(1, std::memory_order_relaxed);
#if defined(__GLIBC__)
  if (TrimArmed.exchange(true)) return;
  asio::post(Io, [this] { ArmTrim(RequestsEnded.load()); });
#endif
}

// One chain of waits at a time (TrimArmed), so the timer is never touched from two threads.
void THttpListener::Runtime::ArmTrim(std::uint64_t seen) {
  TrimTimer.expires_after(kTrimAfterQuiet);
  TrimTimer.async_wait([this, seen](beast::error_code ec) {
    if (ec) return;
    const auto now = RequestsEnded.load();
    if (now != seen) return ArmTrim(now);
    TrimArmed = false;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  });
}

// A place for a dispatch on the I/O thread that read its request: while a dispatch place is
// free and nothing waits for one, the request is answered without a hand-off to a worker
// thread and back (two thread switches, a quarter of a small call's time). At most all I/O
// threads but one are inside a dispatch, so the I/O of every other connection goes on while
// one waits on the database.
class TDispatchHere {
public:
  explicit TDispatchHere(THttpListener::Runtime& runtime)
      : FRuntime(runtime), FTaken(runtime.DispatchingHere.fetch_add(1) + 1 < runtime.IoThreadCount) {}
  ~TDispatchHere() { FRuntime.DispatchingHere.fetch_sub(1); }
  TDispatchHere(const TDispatchHere&) = delete;
  TDispatchHere& operator=(const TDispatchHere&) = delete;
  explicit operator bool() const { return FTaken; }

private:
  THttpListener::Runtime& FRuntime;
  const bool FTaken;
};

// Who is at the other end, and on which of our ports.
struct TPeer {
  std::string Address;
  unsigned short LocalPort = 0;
  std::string AddressKey;  // the unit its requests are counted and refused in (AddressKey.h)
  bool Counted = false;    // counted against the per-address connection ceiling
  bool Apart = false;  // lately refused past a failure budget: served on the lane apart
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
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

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
    if (FKind == Kind::Refused) return Refuse(503, "Too many open connections");
    if (FKind == Kind::RefusedAddress) return Refuse(503, "Too many open connections from this address");
    AfterTurn([self = Self()] { self->Begin(); });
  }

  // On the lane apart, `next` runs when the lane's turn comes (Runtime::ApartTurn); elsewhere
  // at once.
  template <class F>
  void AfterTurn(F next) {
    if (!FPeer.Apart) return next();
    const auto due = FRuntime.ApartTurn();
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
      FStream.async_handshake(asio::ssl::stream_base::server, Continuation([self = Self()](beast::error_code ec) {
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
    bhttp::async_read_header(FStream, FBuffer, *FParser, Continuation(beast::bind_front_handler(&TConnection::OnHeader, Self())));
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
    if (FPeer.Counted) FRuntime.LeaveConnection(FPeer.AddressKey);
    std::lock_guard lock(FRuntime.ConnectionsLock);
    FRuntime.Connections.erase(weak_from_this());
  }

private:
  // Busy: a request read in full whose reply is not yet written (Drain waits for none).
  void SetBusy(bool busy) {
    if (FBusy == busy) return;
    FBusy = busy;
    std::lock_guard lock(FRuntime.BusyLock);
    FRuntime.Busy += busy ? 1 : -1;
    FRuntime.BusyChanged.notify_all();
  }
  void SetFresh(bool fresh) {
    if (FFresh == fresh) return;
    FFresh = fresh;
    std::lock_guard lock(FRuntime.BusyLock);
    FRuntime.Fresh += fresh ? 1 : -1;
    FRuntime.BusyChanged.notify_all();
  }

  // A read that ended without the whole request. Refused before the client finished sending:
  // what it still sends is drained after the reply, so that closing does not reset the
  // connection and destroy the reply in transit.
  void ReadFailed(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return Refuse(431, "Request header fields too large");
    if (ec == bhttp::error::body_limit) return Refuse(413, "Request body too large");
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted)
      return Close();
    Refuse(400, "Bad request");
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    if (ec) return ReadFailed(ec);
    FRead = true;
    FReceived = Clock::now();
    if (const auto fault = FramingFault(FParser->get()); !fault.empty()) return Refuse(400, std::string(fault));
    // A body announced by its length is held whole as soon as it starts: charge it now.
    if (const auto length = FParser->content_length(); length && !ChargeBodyTo(static_cast<std::size_t>(*length)))
      return Refuse(503, "Service unavailable: too many request bodies in memory");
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
    bhttp::async_read_some(FStream, FBuffer, *FParser, Continuation(beast::bind_front_handler(&TConnection::OnBody, Self())));
  }

  void OnBody(beast::error_code ec, std::size_t) {
    if (ec) return ReadFailed(ec);
    const auto now = Clock::now();
    const std::size_t received = FParser->get().body().size();
    if (!ChargeBodyTo(received)) return Refuse(503, "Service unavailable: too many request bodies in memory");
    if (FParser->is_done()) return OnRequest();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - FBodyStart);
    if (elapsed >= kBodyRateGrace &&
        static_cast<double>(received) * 1000.0 < static_cast<double>(FSettings->MinBodyRate) * elapsed.count())
      return Refuse(408, "Request body too slow", false);
    ReadBody();
  }

  bool ChargeBodyTo(std::size_t size) {
    if (size <= FCharged) return true;
    if (!FRuntime.ChargeBody(size - FCharged, FSettings->BodyMemoryBudget)) return false;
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
    if (FPeer.Trusted) {
      auto client = FSettings->TrustedProxies.ClientAddress(FPeer.Address, FRequest->GetHeaderList("X-Forwarded-For"));
      if (!client) return Reply(Plain(400, "Bad request: X-Forwarded-For names no client address"), head);
      FRequest->RemoteAddr = std::move(*client);
      FClientKey = AddressKey(FRequest->RemoteAddr);
      // A client lately refused past its budget waits for the lane's turn like a connection of
      // its own would (the proxy did the reading, so the turn is all that is left to pace).
      if (FRuntime.Refused.Contains(FClientKey)) {
        FRequestApart = true;
        const auto due = FRuntime.ApartTurn();
        if (!due) return Reply(Plain(503, "Service unavailable: too many requests from this address"), head);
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
    if (!EnterAddress()) return Reply(Plain(503, "Service unavailable: too many requests from this address"), head);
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
    auto& lane = admission.Check ? FRuntime.Checks : FRuntime.Refusals;
    PostTo(lane, [self = Self(), admission = std::move(admission)]() mutable {
      if (!admission.Check) threads::EnterBackgroundPriority();
      std::optional<TWebResponse> reply;
      try {
        reply = admission.Check ? admission.Check() : std::move(admission.Reply);
      } catch (const std::exception& e) {
        reply = Plain(500, e.what());
      }
      asio::post(self->FStream.get_executor(), [self, reply = std::move(reply)]() mutable {
        if (reply) return self->Reply(std::move(*reply), self->FRequest->Method == "HEAD");
        self->Dispatch();
      });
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
      return Reply(std::move(response), head);
    }
    // `here`: run on this I/O thread, which is the connection's strand already.
    auto run = [self = Self(), lease = std::move(*lease), head](bool here) mutable {
      TWebResponse response;
      TPartsOffer offer(*self);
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
    if (!FRuntime.EnterAddress(FClientKey, FSettings->MaxRequestsPerAddress)) return false;
    FAddressCounted = true;
    return true;
  }

  void LeaveAddress() {
    if (!std::exchange(FAddressCounted, false)) return;
    FRuntime.LeaveAddress(FClientKey);
  }

  // The request ends here: its reply goes out and what the client still sends is drained.
  void Refuse(int status, std::string text, bool drain = true) { Reply(Plain(status, std::move(text)), false, drain); }

  // Answered: the request no longer counts against its address nor its body against the budget.
  void EndRequest() {
    LeaveAddress();
    FRequest.reset();
    FRuntime.BodyBytes.fetch_sub(FCharged);
    FCharged = 0;
    if (FRead) FRuntime.RequestEnded();
    FRead = false;
  }

  // Tells the observer of the reply about to be written.
  void Report(const TWebResponse& response, bool head) {
    const bool bodyless = head || response.ContentLengthOnly || HasNoContent(response.StatusCode);
    Report(response.StatusCode, bodyless ? 0 : response.SharedBody ? response.SharedBody->size() : response.Body.size());
  }

  void Report(int status, std::uint64_t bodyBytes) {
    const auto now = Clock::now();
    const auto elapsed = FRead ? now - FReceived : Clock::duration::zero();
    TRequestRecord record{
        FRequest.get(),
        FRequest ? FRequest->RemoteAddr : FPeer.Address,
        status,
        bodyBytes,
        std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed),
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed)};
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
    bhttp::response<bhttp::empty_body> header;  // the body goes beside it
    header.version(11);
    header.result(static_cast<unsigned>(response.StatusCode));
    if (!response.ReasonPhrase.empty()) header.reason(SafeReason(response.ReasonPhrase));
    header.set(bhttp::field::date, HttpDateNow());
    header.set(bhttp::field::content_type,
               response.ContentType.empty() ? std::string(kDefaultContentType) : response.ContentType);
    if (response.LastModified) header.set(bhttp::field::last_modified, FormatHttpDate(*response.LastModified));
    for (const auto& [name, value] : response.Headers) header.insert(name, value);
    if constexpr (kTls)
      if (FTlsHeld && !FTlsHeld->StrictTransportSecurity.empty())
        header.set(bhttp::field::strict_transport_security, FTlsHeld->StrictTransportSecurity);
    if (!keepAlive) header.keep_alive(false);
    else if (FHttp10) header.set(bhttp::field::connection, "keep-alive");
    if (length) header.content_length(*length);
    else if (chunked) header.set(bhttp::field::transfer_encoding, "chunked");
    AppendHeader(out, header.base());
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
        asio::buffer(FReplyHead), FReplyShared ? asio::const_buffer(asio::buffer(*FReplyShared)) : asio::const_buffer(asio::buffer(FReplyBody))};
    ExpireAt(Clock::now() + kWriteTimeout);
    if constexpr (kTls) {
      // A kept body over TLS: the head first, then the body on its own (the TLS stream took
      // the gathered pair as the head alone).
      if (FReplyShared)
        return asio::async_write(
            FStream, asio::buffer(FReplyHead),
            Continuation([self = Self(), drain, keepAlive](beast::error_code ec, std::size_t) {
              if (ec) return self->Finish(drain, false);
              asio::async_write(self->FStream, asio::buffer(*self->FReplyShared),
                                Continuation([self, drain, keepAlive](beast::error_code ec, std::size_t) {
                                  self->Finish(drain, keepAlive && !ec);
                                }));
            }));
    }
    asio::async_write(FStream, reply, Continuation([self = Self(), drain, keepAlive](beast::error_code ec, std::size_t) {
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

  // A reply sent in parts from the thread that runs its handler (ReplyParts.h), which writes
  // each part itself and waits for it: no hand-off to an I/O thread and back per part. While
  // the reply is open nothing else touches the socket: the request's deadline is off during a
  // dispatch, and a close asked for meanwhile only shuts the socket down (Cut), leaving the
  // closing to the reply's end. A watchdog on an I/O thread shuts the socket down when a
  // write takes longer than the write timeout, which ends the write with an error.
  class TStreamedReply final : public TReplyParts, public std::enable_shared_from_this<TStreamedReply> {
  public:
    TStreamedReply(std::shared_ptr<TConnection> connection, bool keepAlive, std::string acceptEncoding,
                   bool compressing)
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
      const std::array<asio::const_buffer, 3> pieces{asio::buffer(frame), asio::buffer(data), asio::buffer(trailer)};
      {
        std::lock_guard lock(FWatchLock);  // a Cut either comes first or sees the write
        if (Failed()) return false;
        FWriting = true;
        FWriteStarted = Clock::now();
        if (!FWatching) Watch(FWriteStarted + kWriteTimeout);
      }
      beast::error_code ec;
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
      FWatchdog.async_wait([reply = this->shared_from_this()](beast::error_code ec) {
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
    asio::steady_timer FWatchdog;  // on the plain I/O executor: it runs beside a write
    bool FWatching = false;
    bool FWriting = false;
    bool FStopped = false;
    Clock::time_point FWriteStarted;
  };

  // What a handler is offered: the reply in parts opens with its first part.
  class TPartsOffer final : public TReplyStream {
  public:
    explicit TPartsOffer(TConnection& connection) : FConnection(connection) {}
    bool Send(const TWebResponse& response, std::string& part) override {
      if (!Parts && !(Parts = FConnection.OpenParts())) return false;
      return Parts->Send(response, part);
    }
    bool Started() const override { return Parts && Parts->Started(); }

    std::shared_ptr<TStreamedReply> Parts;

  private:
    TConnection& FConnection;
  };

  // nullptr when kMaxRepliesInParts go out in parts already.
  std::shared_ptr<TStreamedReply> OpenParts() {
    if (FRuntime.RepliesInParts.fetch_add(1) >= kMaxRepliesInParts) {
      FRuntime.RepliesInParts.fetch_sub(1);
      return nullptr;
    }
    std::string acceptEncoding;
    if (FSettings->Compression) acceptEncoding = FRequest->GetHeaderList("Accept-Encoding");
    // A body of unknown length ends an HTTP/1.0 connection.
    auto parts = std::make_shared<TStreamedReply>(Self(), MayKeepAlive(false) && !FHttp10, std::move(acceptEncoding),
                                                  FSettings->Compression);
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
  void PartsEnded(const TStreamedReply& parts, bool ended) {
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
  TTimer FTimer;                            // see ExpireAt
  Clock::time_point FDeadlineNow = kNoDeadline;
  Clock::time_point FTimerAt = kNoDeadline;  // what FTimer waits for
  beast::flat_buffer FBuffer{kReadBufferLimit};  // past it the read fails: 400 (ReadFailed)
  std::string FReplyHead;  // the reply being written, kept for the next one's
  std::string FReplyBody;
  std::shared_ptr<const std::string> FReplyShared;  // a kept body being written, held until written
  std::array<char, 16384> FDrain;
  std::optional<bhttp::request_parser<bhttp::string_body>> FParser;  // one per request
  std::optional<asio::steady_timer> FTurn;  // on the lane apart: waiting for its turn
  THttpListener::Runtime& FRuntime;
  bool FBusy = false;  // on the connection's strand only
  bool FFresh = false;  // counted in Runtime::Fresh
  const Kind FKind;
  const TPeer FPeer;
  Clock::time_point FDeadline;  // the whole request by then
  Clock::time_point FBodyStart;
  Clock::time_point FReceived;             // the request header arrived
  std::size_t FCharged = 0;                // bytes of the body budget this connection holds
  bool FRead = false;                      // a request's header arrived
  bool FAddressCounted = false;            // the request counts against FClientKey
  std::string FClientKey;                  // the request's client (AddressKey.h): the peer's, or
                                           //   the one a trusted proxy names
  bool FRequestApart = false;              // that client is served apart (on this connection)
  std::shared_ptr<TWebRequest> FRequest;
  std::mutex FPartsLock;  // Close reads FParts from another thread
  std::shared_ptr<TStreamedReply> FParts;  // the reply in parts being sent
  std::size_t FServed = 0;  // requests answered on this connection
  bool FKeepAlive = false;  // the request read asks for the connection to stay open, and may
  bool FHttp10 = false;     // an HTTP/1.0 request: staying open is said in so many words
};

namespace {

// Connections refused past the ceiling that may be told so at once; the rest are just closed.
constexpr std::size_t kMaxRefusing = 64;

bool IsOutOfDescriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Starts a connection of the acceptor's kind.
void Open(THttpListener::Runtime& runtime, THttpListener::Runtime::TAcceptor& acceptor, TSocket socket,
          bool refused) {
  std::string address = acceptor.Peer.address().to_string();
  std::string key = AddressKey(address);  // once per connection
  TPeer peer{std::move(address), acceptor.Port, std::move(key), false, false};
  const auto settings = runtime.Current();
  peer.Trusted = settings->TrustedProxies.Contains(peer.Address);
  if (!peer.Trusted && runtime.Refused.Contains(peer.AddressKey)) {
    // Moved to the lane apart before anything is read from it.
    peer.Apart = true;
    TSocket apart(asio::make_strand(runtime.ApartIo));
    beast::error_code ec;
    const auto protocol = acceptor.Peer.protocol();
    apart.assign(protocol, socket.release(ec), ec);
    if (ec) {
      // Counted at the accept; no connection is left to give it back.
      (refused ? runtime.Refusing : runtime.OpenConnections).fetch_sub(1);
      return;
    }
    socket = std::move(apart);
  }
  auto kind = refused ? TConnection<TPlainStream>::Kind::Refused : TConnection<TPlainStream>::Kind::Served;
  // A trusted proxy's connections carry many clients: each request is counted by its own.
  if (!refused && !peer.Trusted && !(peer.Counted = runtime.EnterConnection(peer.AddressKey, *settings))) {
    // Past the address's ceiling: told so as past the ceiling of all, counted among those refused.
    runtime.OpenConnections.fetch_sub(1);
    if (acceptor.Tls || runtime.Refusing.fetch_add(1) >= kMaxRefusing) {
      if (!acceptor.Tls) runtime.Refusing.fetch_sub(1);
      return;  // the socket closes as it goes
    }
    refused = true;
    kind = TConnection<TPlainStream>::Kind::RefusedAddress;
  }
  if (acceptor.Tls) {
    // Past the ceiling a TLS client is not told why: the handshake would cost what the ceiling saves.
    if (refused) return;
    using TLink = TConnection<TTlsStream>;
    auto context = runtime.CurrentTls();  // the certificate of the latest reload
    auto& native = context->Native();
    std::make_shared<TLink>(runtime, TLink::Kind::Served, std::move(peer), std::move(context), std::move(socket), native)
        ->Start();
  } else {
    using TLink = TConnection<TPlainStream>;
    std::make_shared<TLink>(runtime, kind, std::move(peer), nullptr, std::move(socket))
        ->Start();
  }
}

// The peer's address comes with the accept, and the local port is the acceptor's: no system
// call asks for either per request.
void Accept(THttpListener::Runtime& runtime, THttpListener::Runtime::TAcceptor& listening) {
  tcp::acceptor& acceptor = *listening.Socket;
  acceptor.async_accept(
      asio::make_strand(runtime.Io), listening.Peer, [&runtime, &listening](beast::error_code ec, TSocket socket) {
        tcp::acceptor& acceptor = *listening.Socket;
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (IsOutOfDescriptors(ec)) {
          // The pending connection stays queued; trying again at once would only spin.
          auto timer = std::make_shared<asio::steady_timer>(runtime.Io, kAcceptPause);
          timer->async_wait([&runtime, &listening, timer](beast::error_code waitError) {
            if (!waitError && listening.Socket->is_open()) Accept(runtime, listening);
          });
          return;
        }
        if (!ec) {
          const bool tls = listening.Tls;
          if (runtime.OpenConnections.fetch_add(1) < runtime.Current()->MaxConnections) {
            Open(runtime, listening, std::move(socket), false);
          } else {
            runtime.OpenConnections.fetch_sub(1);
            // Past the ceiling: a short 503 and a bounded drain, so that the refusal is not lost
            // in a reset; when too many are being refused already, just closed.
            if (!tls && runtime.Refusing.fetch_add(1) < kMaxRefusing) {
              Open(runtime, listening, std::move(socket), true);
            } else {
              if (!tls) runtime.Refusing.fetch_sub(1);
              beast::error_code ignored;
              socket.close(ignored);
            }
          }
        }
        Accept(runtime, listening);
      });
}

// Opens, binds and listens; nullptr when the protocol is not offered by the system. Each
// acceptor has a strand of its own: its accept handler and Deactivate's close run on different
// I/O threads otherwise.
// `what` names the listener in messages ("HTTPS port ", or empty for HTTP as before).
std::unique_ptr<tcp::acceptor> Bind(asio::io_context& io, const tcp::endpoint& endpoint, int backlog,
                                    const std::string& what) {
  const std::string socket = what.empty() ? "socket" : "socket for " + what + std::to_string(endpoint.port());
  auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(io));
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (ec && endpoint.address().is_v6()) return nullptr;
  if (ec) throw EBindError(ec.message());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true));
  acceptor->bind(endpoint, ec);
  if (ec == asio::error::address_in_use)
    throw EBindError("Could not bind " + socket + ". Address and port are already in use.");
  if (ec == boost::system::errc::address_not_available && endpoint.address().is_v6()) return nullptr;
  if (ec) throw EBindError("Could not bind " + socket + ". " + ec.message());
  acceptor->listen(backlog, ec);
  if (ec) throw EBindError("Could not listen on " + socket + ". " + ec.message());
  return acceptor;
}

// A listening socket handed over: the acceptor gets a copy of it, so that closing the acceptor
// (a stop, the end of the process) leaves the original, and the connections queued on it,
// with whoever handed it over.
std::unique_ptr<tcp::acceptor> Adopt(asio::io_context& io, int descriptor) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw EBindError("Could not use socket " + std::to_string(descriptor) + " handed over.");
  const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) throw EBindError("Could not use socket " + std::to_string(descriptor) + " handed over.");
  auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(io));
  beast::error_code ec;
  acceptor->assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), copy, ec);
  if (ec) {
    ::close(copy);
    throw EBindError("Could not use socket " + std::to_string(descriptor) + " handed over. " + ec.message());
  }
  return acceptor;
}

}  // namespace

THttpListener::THttpListener(TWebModulePool& pool, TListenerSettings settings)
    : FPool(pool), FSettings(std::make_shared<const TListenerSettings>(std::move(settings))) {}

THttpListener::~THttpListener() { Deactivate(); }

namespace {
int CheckedPort(long long port) {
  if (port < 1 || port > 65535)
    throw EBindError("Port " + std::to_string(port) + " is out of range. Use a port from 1 to 65535.");
  return static_cast<int>(port);
}
}  // namespace

void THttpListener::SetDefaultPort(long long port) { FDefaultPort = CheckedPort(port); }

void THttpListener::SetHttps(std::shared_ptr<TTlsContext> context, long long port) {
  if (context) FHttpsPort = CheckedPort(port);
  FTls = std::move(context);
}

void THttpListener::Reconfigure(TListenerSettings settings) {
  FSettings = std::make_shared<const TListenerSettings>(std::move(settings));
  if (!FRuntime) return;
  std::lock_guard lock(FRuntime->LiveLock);
  FRuntime->Live = FSettings;
}

void THttpListener::ReplaceTls(std::shared_ptr<TTlsContext> context) {
  if (!FTls || !context) return;
  FTls = std::move(context);
  if (!FRuntime) return;
  std::lock_guard lock(FRuntime->LiveLock);
  FRuntime->LiveTls = FTls;
}

THttpListener::TCounts THttpListener::Counts() const {
  if (!FRuntime) return {};
  return {FRuntime->OpenConnections.load(), FRuntime->Workers.Queued()};
}

std::size_t THttpListener::BindingCount() const { return FRuntime ? FRuntime->Acceptors.size() : 0; }

void THttpListener::Activate() {
  if (FRuntime) return;
  auto runtime = std::make_unique<Runtime>(FSettings, FTls);
  runtime->Pool = &FPool;
  runtime->Gate = FGate;
  auto bind = [&](int number, bool tls) {
    const auto port = static_cast<unsigned short>(number);
    for (const auto& endpoint : {tcp::endpoint(tcp::v4(), port), tcp::endpoint(tcp::v6(), port)})
      if (auto acceptor = Bind(runtime->Io, endpoint, FSettings->ListenBacklog, tls ? "HTTPS port " : "")) {
        const unsigned short bound = acceptor->local_endpoint().port();  // the one chosen, for port 0
        runtime->Acceptors.push_back(
            std::make_unique<Runtime::TAcceptor>(Runtime::TAcceptor{std::move(acceptor), tls, bound, {}}));
      }
  };
  if (!FAdopted.empty()) {
    for (const auto& adopted : FAdopted) {
      if (adopted.Tls && !FTls) throw EBindError("A socket for HTTPS was handed over, but HTTPS is not configured.");
      auto acceptor = Adopt(runtime->Io, adopted.Descriptor);
      const unsigned short port = acceptor->local_endpoint().port();
      runtime->Acceptors.push_back(
          std::make_unique<Runtime::TAcceptor>(Runtime::TAcceptor{std::move(acceptor), adopted.Tls, port, {}}));
    }
  } else {
    if (!FHttpEnabled && !FTls) throw EBindError("Neither HTTP nor HTTPS is enabled.");
    if (FHttpEnabled) bind(FDefaultPort, false);
    if (FTls) bind(FHttpsPort, true);
  }
  for (auto& acceptor : runtime->Acceptors) Accept(*runtime, *acceptor);
  FRuntime = std::move(runtime);  // before any thread runs: Counts() reads it from them
  for (std::size_t i = 0; i < FRuntime->IoThreadCount; ++i)
    FRuntime->IoThreads.emplace_back([io = &FRuntime->Io] { io->run(); });
  FRuntime->ApartThread = std::thread([io = &FRuntime->ApartIo] {
    threads::EnterBackgroundPriority();
    io->run();
  });
}

namespace {

// Closes every acceptor on its own strand. With `wait`, returns once they are closed (or after
// a second): every connection accepted by then has registered itself.
void StopAccepting(THttpListener::Runtime& runtime, bool wait = false) {
  std::vector<std::future<void>> closed;
  for (auto& listening : runtime.Acceptors) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(listening->Socket->get_executor(), [&acceptor = *listening->Socket, done] {
      beast::error_code ignored;
      acceptor.close(ignored);
      done->set_value();
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  if (wait)
    for (auto& one : closed) one.wait_until(until);
}

// How long a stop waits for the first request of a connection accepted just before it: the
// request is usually on its way, and closing the connection would fail a call that a
// restart under socket activation is meant to keep.
constexpr std::chrono::seconds kFirstRequestGrace{1};

// Calls `action` on every open connection, outside the registry's lock: ours may be the last
// reference, and ~TConnection takes the lock.
template <class Action>
void ForEachConnection(THttpListener::Runtime& runtime, Action action) {
  std::vector<std::shared_ptr<TConnectionBase>> open;
  {
    std::lock_guard lock(runtime.ConnectionsLock);
    for (const auto& weak : runtime.Connections)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (const auto& connection : open) action(*connection);
}

}  // namespace

bool THttpListener::Drain(std::chrono::milliseconds limit) {
  if (!FRuntime) return true;
  Runtime& runtime = *FRuntime;
  runtime.Draining = true;
  StopAccepting(runtime, true);
  ForEachConnection(runtime, [](TConnectionBase& connection) { connection.CloseIfIdle(); });
  const auto now = std::chrono::steady_clock::now();
  const auto end = now + limit;
  bool drained = false;
  {
    std::unique_lock lock(runtime.BusyLock);
    runtime.BusyChanged.wait_until(lock, std::min(end, now + kFirstRequestGrace),
                                   [&] { return runtime.Busy == 0 && runtime.Fresh == 0; });
    drained = runtime.BusyChanged.wait_until(lock, end, [&] { return runtime.Busy == 0; });
  }
  if (drained) Deactivate();
  return drained;
}

void THttpListener::Deactivate() {
  if (!FRuntime) return;
  Runtime& runtime = *FRuntime;
  StopAccepting(runtime);
  ForEachConnection(runtime, [](TConnectionBase& connection) { connection.Close(); });
  runtime.Refusals.Join();
  runtime.Checks.Join();   // a check's request goes on to dispatch, so checks end first
  runtime.Workers.Join();  // running dispatches end first; their replies go nowhere
  runtime.Work.reset();
  runtime.Io.stop();
  for (auto& thread : runtime.IoThreads) thread.join();
  runtime.ApartWork.reset();
  runtime.ApartIo.stop();
  runtime.ApartThread.join();
  FRuntime.reset();
}

}  // namespace corvalis::http
