/*
 * Sends each state message as a Unix datagram over a socket opened for that message alone. An
 * empty FSocket switches sending off, and failures to send are ignored.
 */
#include "host/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace corvalis::host {

// The size must stay below that of sun_path, which leaves room for the zero byte that ends a path.
TServiceNotifier::TServiceNotifier(std::string socket) : FSocket(std::move(socket)) {
  // Only a path or an abstract name: anything else (vsock, a relative name) is not spoken.
  if (FSocket.size() < 2 || (FSocket[0] != '/' && FSocket[0] != '@') || FSocket.size() >= sizeof(sockaddr_un::sun_path))
    FSocket.clear();
}

TServiceNotifier TServiceNotifier::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  // The name is copied before the variable is removed, since getenv's pointer may not outlive
  // that.
  TServiceNotifier notifier(socket ? socket : "");
  ::unsetenv("NOTIFY_SOCKET");
  return notifier;
}

void TServiceNotifier::Send(std::string_view message) const {
  if (FSocket.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, FSocket.data(), FSocket.size());
  if (FSocket[0] == '@') address.sun_path[0] = '\0';
  // An abstract name is delimited by this length, not by a zero byte, so it must count exactly the
  // name: 4 bytes for "@abc".
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FSocket.size());
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return;
  ::sendto(socket, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  ::close(socket);
}

void TServiceNotifier::Ready(std::string_view status) const { Send("READY=1\nSTATUS=" + std::string(status)); }

void TServiceNotifier::Reloading() const {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678 ns give 12000345.
  const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(micros));
}

void TServiceNotifier::Stopping() const { Send("STOPPING=1"); }

}  // namespace corvalis::host
