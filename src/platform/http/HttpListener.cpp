#include "platform/http/HttpListener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/HttpDate.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::size_t IoThreadCount() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// Splits the request target into the decoded path and the raw query.
void SplitTarget(std::string_view target, WebRequest& request) {
  if (target.starts_with("http://") || target.starts_with("https://")) {  // absolute form
    const auto slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const auto question = target.find('?');
  request.PathInfo = PercentDecode(target.substr(0, question));
  if (question != std::string_view::npos) request.Query = std::string(target.substr(question + 1));
}

// A reason phrase may quote request text (the REST dispatcher's does): a CR or LF in it
// would end the status line and let the caller write headers of its own.
std::string SafeReason(std::string reason) {
  for (char& c : reason)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') c = ' ';
  return reason;
}

}  // namespace

class Connection;

struct HttpListener::Runtime {
  // Declared first, destroyed last: destroying Io releases the connections its pending
  // handlers still hold, and each one leaves this registry on the way out.
  std::mutex ConnectionsLock;
  std::set<std::weak_ptr<Connection>, std::owner_less<std::weak_ptr<Connection>>> Connections;
  // Requests read in full whose reply is not yet written; Drain waits for none to be left.
  std::atomic<bool> Draining{false};
  std::mutex BusyLock;
  std::condition_variable BusyChanged;
  int Busy = 0;
  asio::io_context Io;
  asio::executor_work_guard<asio::io_context::executor_type> Work{Io.get_executor()};
  threads::TWorkerPool Workers{WebModulePool::kMaxConnections};  // one dispatch per core runs at a time
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::vector<std::thread> IoThreads;
  WebModulePool* Pool = nullptr;
};

// One accepted connection: read one request, dispatch it, write the reply, close.
class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(tcp::socket socket, HttpListener::Runtime& runtime)
      : FStream(std::move(socket)), FRuntime(runtime) {}

  void Start() {
    {
      std::lock_guard lock(FRuntime.ConnectionsLock);
      FRuntime.Connections.insert(weak_from_this());
    }
    if (FRuntime.Draining) return Close();
    FParser.header_limit(kHeaderLimit);
    FParser.body_limit(kBodyLimit);
    FStream.expires_after(kReadTimeout);
    bhttp::async_read(FStream, FBuffer, FParser,
                      beast::bind_front_handler(&Connection::OnRead, shared_from_this()));
  }

  // Posted by Deactivate: close the socket on the connection's own strand.
  void Close() {
    asio::post(FStream.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->FStream.close();
    });
  }

  // Posted by Drain: a connection with no request in progress closes; one whose request was
  // read goes on until its reply is written.
  void CloseIfIdle() {
    asio::post(FStream.get_executor(), [self = shared_from_this()] {
      if (self->FBusy) return;
      beast::error_code ignored;
      self->FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->FStream.close();
    });
  }

  ~Connection() {
    SetBusy(false);
    std::lock_guard lock(FRuntime.ConnectionsLock);
    FRuntime.Connections.erase(weak_from_this());
  }

private:
  void SetBusy(bool busy) {
    if (FBusy == busy) return;
    FBusy = busy;
    std::lock_guard lock(FRuntime.BusyLock);
    FRuntime.Busy += busy ? 1 : -1;
    FRuntime.BusyChanged.notify_all();
  }

  void OnRead(beast::error_code ec, std::size_t) {
    // Refused before the client finished sending: drain what it still sends after the reply,
    // so that closing does not reset the connection and destroy the reply in transit.
    if (ec == bhttp::error::header_limit) return Reply(Plain(431, "Request header fields too large"), false, true);
    if (ec == bhttp::error::body_limit) return Reply(Plain(413, "Request body too large"), false, true);
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted)
      return Close();
    if (ec) return Reply(Plain(400, "Bad request"), false, true);
    FStream.expires_never();
    SetBusy(true);

    auto request = std::make_shared<WebRequest>(ToWebRequest(FParser.get()));
    std::optional<WebModulePool::Lease> lease;
    try {
      lease.emplace(FRuntime.Pool->Acquire());
    } catch (const std::exception& e) {
      WebResponse response;
      response.StatusCode = 500;
      response.Body = e.what();
      return Reply(std::move(response), request->Method == "HEAD");
    }
    FRuntime.Workers.Post([self = shared_from_this(), request, lease = std::move(*lease)]() mutable {
      WebResponse response;
      try {
        lease->HandleRequest(*request, response);
      } catch (const std::exception& e) {
        response = WebResponse{};
        response.StatusCode = 500;
        response.Body = e.what();
      }
      { auto done = std::move(lease); }  // back to the pool before the reply goes out
      const bool head = request->Method == "HEAD";
      asio::post(self->FStream.get_executor(), [self, response = std::move(response), head]() mutable {
        self->Reply(std::move(response), head);
      });
    });
  }

  WebRequest ToWebRequest(const bhttp::request<bhttp::string_body>& message) {
    WebRequest request;
    request.Method = std::string(message.method_string());
    request.Target = std::string(message.target());
    SplitTarget(request.Target, request);
    request.Headers.reserve(std::distance(message.begin(), message.end()));
    for (const auto& field : message)
      request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.Body = message.body();
    beast::error_code ec;
    const auto remote = FStream.socket().remote_endpoint(ec);
    if (!ec) request.RemoteAddr = remote.address().to_string();
    const auto local = FStream.socket().local_endpoint(ec);
    if (!ec) request.LocalPort = local.port();
    return request;
  }

  static WebResponse Plain(int status, std::string text) {
    WebResponse response;
    response.StatusCode = status;
    response.ContentType = "text/plain; charset=UTF-8";
    response.Body = std::move(text);
    return response;
  }

  void Reply(WebResponse response, bool head = false, bool linger = false) {
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>();
    message->version(11);
    message->result(static_cast<unsigned>(response.StatusCode));
    if (!response.ReasonPhrase.empty()) message->reason(SafeReason(std::move(response.ReasonPhrase)));
    message->set(bhttp::field::content_type,
                 response.ContentType.empty() ? std::string(kDefaultContentType) : response.ContentType);
    if (response.LastModified) message->set(bhttp::field::last_modified, FormatHttpDate(*response.LastModified));
    for (auto& [name, value] : response.Headers) message->insert(name, value);
    message->keep_alive(false);
    std::uint64_t length = response.ContentLengthOnly.value_or(response.Body.size());
    if (head || response.ContentLengthOnly) {
      response.Body.clear();
      head = true;
    } else {
      message->body() = std::move(response.Body);
    }
    message->content_length(length);
    FStream.expires_after(kWriteTimeout);
    auto self = shared_from_this();
    if (head) {
      auto serializer = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*message);
      bhttp::async_write_header(FStream, *serializer,
                                [self, message, serializer](beast::error_code, std::size_t) { self->Finish(false); });
    } else {
      bhttp::async_write(FStream, *message,
                         [self, message, linger](beast::error_code, std::size_t) { self->Finish(linger); });
    }
  }

  void Finish(bool linger) {
    SetBusy(false);
    beast::error_code ignored;
    FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!linger) return FStream.close();
    Drain(0);
  }

  // Reads and drops until the client stops sending, goes quiet, or sent too much.
  void Drain(std::size_t drained) {
    if (drained > kLingerLimit) return FStream.close();
    FStream.expires_after(kLingerTimeout);
    FStream.async_read_some(asio::buffer(FDrain), [self = shared_from_this(), drained](beast::error_code ec,
                                                                                       std::size_t size) {
      if (ec) return self->FStream.close();
      self->Drain(drained + size);
    });
  }

  beast::tcp_stream FStream;
  beast::flat_buffer FBuffer;
  std::array<char, 16384> FDrain;
  bhttp::request_parser<bhttp::string_body> FParser;
  HttpListener::Runtime& FRuntime;
  bool FBusy = false;  // on the connection's strand only
};

namespace {

void Accept(HttpListener::Runtime& runtime, tcp::acceptor& acceptor) {
  acceptor.async_accept(asio::make_strand(runtime.Io), [&runtime, &acceptor](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) std::make_shared<Connection>(std::move(socket), runtime)->Start();
    Accept(runtime, acceptor);
  });
}

// Opens, binds and listens; nullptr when the protocol is not offered by the system. Each
// acceptor has a strand of its own: its accept handler and Deactivate's close run on different
// I/O threads otherwise.
std::unique_ptr<tcp::acceptor> Bind(asio::io_context& io, const tcp::endpoint& endpoint) {
  auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(io));
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (ec && endpoint.address().is_v6()) return nullptr;
  if (ec) throw EBindError(ec.message());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true));
  acceptor->bind(endpoint, ec);
  if (ec == asio::error::address_in_use)
    throw EBindError("Could not bind socket. Address and port are already in use.");
  if (ec == boost::system::errc::address_not_available && endpoint.address().is_v6()) return nullptr;
  if (ec) throw EBindError("Could not bind socket. " + ec.message());
  acceptor->listen(kListenBacklog, ec);
  if (ec) throw EBindError("Could not listen on socket. " + ec.message());
  return acceptor;
}

}  // namespace

HttpListener::HttpListener(WebModulePool& pool) : FPool(pool) {}

HttpListener::~HttpListener() { Deactivate(); }

void HttpListener::SetDefaultPort(long long port) {
  if (port < 1 || port > 65535)
    throw EBindError("Port " + std::to_string(port) + " is out of range. Use a port from 1 to 65535.");
  FDefaultPort = static_cast<int>(port);
}

std::size_t HttpListener::BindingCount() const { return FRuntime ? FRuntime->Acceptors.size() : 0; }

void HttpListener::Activate() {
  if (FRuntime) return;
  auto runtime = std::make_unique<Runtime>();
  runtime->Pool = &FPool;
  const auto port = static_cast<unsigned short>(FDefaultPort);
  for (const auto& endpoint : {tcp::endpoint(tcp::v4(), port), tcp::endpoint(tcp::v6(), port)})
    if (auto acceptor = Bind(runtime->Io, endpoint)) runtime->Acceptors.push_back(std::move(acceptor));
  for (auto& acceptor : runtime->Acceptors) Accept(*runtime, *acceptor);
  for (std::size_t i = 0; i < IoThreadCount(); ++i) runtime->IoThreads.emplace_back([io = &runtime->Io] { io->run(); });
  FRuntime = std::move(runtime);
}

bool HttpListener::Drain(std::chrono::milliseconds limit) {
  if (!FRuntime) return true;
  Runtime& runtime = *FRuntime;
  runtime.Draining = true;
  asio::post(runtime.Io, [&runtime] {
    for (auto& acceptor : runtime.Acceptors) {
      beast::error_code ignored;
      acceptor->close(ignored);
    }
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(runtime.ConnectionsLock);
    for (const auto& weak : runtime.Connections)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (const auto& connection : open) connection->CloseIfIdle();
  open.clear();
  bool drained = false;
  {
    std::unique_lock lock(runtime.BusyLock);
    drained = runtime.BusyChanged.wait_for(lock, limit, [&] { return runtime.Busy == 0; });
  }
  if (drained) Deactivate();
  return drained;
}

void HttpListener::Deactivate() {
  if (!FRuntime) return;
  Runtime& runtime = *FRuntime;
  for (auto& acceptor : runtime.Acceptors)
    asio::post(acceptor->get_executor(), [&acceptor = *acceptor] {
      beast::error_code ignored;
      acceptor.close(ignored);
    });
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(runtime.ConnectionsLock);
    for (const auto& weak : runtime.Connections)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  // Outside the lock: ours may be the last reference, and ~Connection takes the lock.
  for (const auto& connection : open) connection->Close();
  open.clear();
  runtime.Workers.Join();  // running dispatches end first; their replies go nowhere
  runtime.Work.reset();
  runtime.Io.stop();
  for (auto& thread : runtime.IoThreads) thread.join();
  FRuntime.reset();
}

}  // namespace corvalis::http
