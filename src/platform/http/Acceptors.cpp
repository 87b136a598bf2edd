#include "platform/http/Acceptors.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/http/Connection.h"
#include "platform/http/ListenerRuntime.h"

namespace corvalis::http {

namespace {

// Connections refused past the ceiling that may be told so at once; the rest are just closed.
constexpr std::size_t kMaxRefusing = 64;

bool IsOutOfDescriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Opens, binds and listens; nullptr when `optional` (every IPv6 address) and the system offers
// no IPv6. Each acceptor has a strand of its own: its accept handler and Deactivate's close run
// on different I/O threads otherwise.
// `what` names the listener in messages ("HTTPS port ", or empty for HTTP as before).
std::unique_ptr<tcp::acceptor> Bind(asio::io_context& io, const tcp::endpoint& endpoint, int backlog,
                                    const std::string& what, bool optional) {
  const std::string socket = what.empty() ? "socket" : "socket for " + what + std::to_string(endpoint.port());
  const std::string where = EndpointText(endpoint.address().to_string(), endpoint.port());
  auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(io));
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (ec && optional) return nullptr;
  if (ec) throw EBindError(ec.message(), where);
  acceptor->set_option(asio::socket_base::reuse_address(true));
  if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true));
  acceptor->bind(endpoint, ec);
  if (ec == asio::error::address_in_use)
    throw EBindError("Could not bind " + socket + ". Address and port are already in use.", where);
  if (ec == boost::system::errc::address_not_available && optional) return nullptr;
  if (ec) throw EBindError("Could not bind " + socket + ". " + ec.message(), where);
  acceptor->listen(backlog, ec);
  if (ec) throw EBindError("Could not listen on " + socket + ". " + ec.message(), where);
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

// Starts a connection of the acceptor's kind.
void Open(THttpListener::Runtime& runtime, TAcceptor& acceptor, TSocket socket, bool refused) {
  std::string address = acceptor.Peer.address().to_string();
  std::string key = AddressKey(address);  // once per connection
  TPeer peer{std::move(address), acceptor.Port, std::move(key), false, false};
  const auto settings = runtime.Current();
  peer.Trusted = settings->TrustedProxies.Contains(peer.Address);
  if (!peer.Trusted && runtime.Refused.Contains(peer.AddressKey)) {
    // Moved to the lane apart before anything is read from it.
    peer.Apart = true;
    TSocket apart(asio::make_strand(runtime.Apart.Io()));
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
  if (!refused && !peer.Trusted && !(peer.Counted = runtime.Addresses.EnterConnection(peer.AddressKey, *settings))) {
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
    std::make_shared<TLink>(runtime, TLink::Kind::Served, std::move(peer), std::move(context), std::move(socket),
                            native)
        ->Start();
  } else {
    using TLink = TConnection<TPlainStream>;
    std::make_shared<TLink>(runtime, kind, std::move(peer), nullptr, std::move(socket))->Start();
  }
}

}  // namespace

// The peer's address comes with the accept, and the local port is the acceptor's: no system
// call asks for either per request.
void Accept(THttpListener::Runtime& runtime, TAcceptor& listening) {
  tcp::acceptor& acceptor = *listening.Socket;
  acceptor.async_accept(asio::make_strand(runtime.Io), listening.Peer,
                        [&runtime, &listening](beast::error_code ec, TSocket socket) {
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

void BindPort(THttpListener::Runtime& runtime, int number, bool tls, int backlog,
              const std::vector<std::string>& addresses) {
  const auto port = static_cast<unsigned short>(number);
  std::vector<std::pair<tcp::endpoint, bool>> endpoints;  // with whether it may be missing
  if (addresses.empty()) {
    endpoints = {{tcp::endpoint(tcp::v4(), port), false}, {tcp::endpoint(tcp::v6(), port), true}};
  } else {
    for (const auto& address : addresses) {
      beast::error_code ec;
      const auto parsed = asio::ip::make_address(address, ec);
      if (ec) throw EBindError("Could not bind socket. \"" + address + "\" is not an IP address.", address);
      endpoints.emplace_back(tcp::endpoint(parsed, port), false);
    }
  }
  for (const auto& [endpoint, optional] : endpoints)
    if (auto acceptor = Bind(runtime.Io, endpoint, backlog, tls ? "HTTPS port " : "", optional)) {
      const unsigned short bound = acceptor->local_endpoint().port();  // the one chosen, for port 0
      runtime.Acceptors.push_back(std::make_unique<TAcceptor>(TAcceptor{std::move(acceptor), tls, bound, {}}));
    }
}

std::string EndpointText(const std::string& address, unsigned short port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

void AdoptSocket(THttpListener::Runtime& runtime, int descriptor, bool tls) {
  auto acceptor = Adopt(runtime.Io, descriptor);
  const unsigned short port = acceptor->local_endpoint().port();
  runtime.Acceptors.push_back(std::make_unique<TAcceptor>(TAcceptor{std::move(acceptor), tls, port, {}}));
}

void StopAccepting(THttpListener::Runtime& runtime, bool wait) {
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

}  // namespace corvalis::http
