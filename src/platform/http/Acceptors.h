#pragma once
// The listening side of an activation: binding the ports (or taking over sockets handed
// over, InheritedSockets.h), accepting on them, and stopping. Each acceptor has a strand of
// its own, on the runtime's I/O context: its accept handler and the close that stops it run
// on different I/O threads otherwise.
//
// An accepted connection is counted against the ceilings (all connections, then its address)
// and started (Connection.h); past a ceiling a plain one is told so with a short 503 and a
// bounded drain, as long as few are being told so already, and a TLS one is just closed.
// When descriptors run out, accepting pauses for kAcceptPause.
//
// Threading: BindPort and AdoptSocket from the thread that activates, before any I/O thread
// runs; Accept from there too, then from the acceptor's strand; StopAccepting from any
// thread but an I/O thread. Failures: BindPort and AdoptSocket throw EBindError.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/HttpListener.h"

namespace corvalis::http {

// A listening socket, whether its connections use TLS, and where its accept puts the peer's
// address.
struct TAcceptor {
  std::unique_ptr<boost::asio::ip::tcp::acceptor> Socket;
  bool Tls = false;  // its connections use the runtime's current TLS context
  unsigned short Port = 0;
  boost::asio::ip::tcp::endpoint Peer;  // of the accept in progress; one at a time
};

// Binds `port` on each of `addresses`, or when there are none on every IPv4 address and, where
// the system offers IPv6, every IPv6 address (port 0: one the system chooses), and adds the
// acceptors to the runtime's.
void BindPort(THttpListener::Runtime& runtime, int port, bool tls, int backlog,
              const std::vector<std::string>& addresses = {});
// "127.0.0.1:8080", "[::1]:8080".
std::string EndpointText(const std::string& address, unsigned short port);
// Adds an acceptor on a copy of the listening socket `descriptor` handed over: closing the
// acceptor (a stop, the end of the process) leaves the original, and the connections queued
// on it, with whoever handed it over.
void AdoptSocket(THttpListener::Runtime& runtime, int descriptor, bool tls);
// Accepts on `acceptor` until it closes.
void Accept(THttpListener::Runtime& runtime, TAcceptor& acceptor);
// Closes every acceptor on its own strand. With `wait`, returns once they are closed (or after
// a second): every connection accepted by then has registered itself.
void StopAccepting(THttpListener::Runtime& runtime, bool wait = false);

}  // namespace corvalis::http
