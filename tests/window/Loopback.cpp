/*
 * Gives the window tests real TCP sockets on 127.0.0.1. BindFree has the system choose a port;
 * FreePort closes that socket again and returns only the number, while PortHolder keeps it
 * listening until destroyed. Accepts and SendAndWaitForClose are the client side.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvalis::window_test {
namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket bound to a free loopback port; listening when asked.
int BindFree(bool listen, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system pick a free port, and getsockname then writes the chosen one back into
  // the address.
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || (listen && ::listen(fd, 1) != 0)) {
    // The socket is closed before throwing, since no caller has received it yet.
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::uint16_t FreePort() {
  std::uint16_t port = 0;
  ::close(BindFree(false, port));
  return port;
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = LoopbackAddress(port);
  // The system completes the handshake for a listening socket, so this succeeds even before the
  // server calls accept.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void SendAndWaitForClose(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[4096];
    // The replies are discarded; the loop ends when the server closes or the connection fails.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
  }
  ::close(fd);
}

PortHolder::PortHolder() { FSocket = BindFree(true, FPort); }

PortHolder::~PortHolder() { ::close(FSocket); }

}  // namespace corvalis::window_test
