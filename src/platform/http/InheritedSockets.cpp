/*
 * Reads the socket activation variables and turns the descriptors they announce into a list with
 * names and ports. The variables are copied and removed before their content is judged, so a
 * second call finds none and returns an empty list. One unfit descriptor fails the whole call.
 */
#include "platform/http/InheritedSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace corvalis::http {
namespace {

// Returns a copy, because the pointer from getenv may not survive the unsetenv that follows. Unset
// and empty look the same to the caller.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The whole text must be the number: "3x" stops early and is refused, as are " 3", "+3" and a
// value too large for long long.
bool ParseNumber(const std::string& text, long long& number) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && end == text.data() + text.size();
}

int IntOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  // -1 equals neither value the caller compares with, so a closed descriptor or a non-socket
  // counts as no listening socket.
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

// The local port of a listening TCP socket; 0 when `fd` is none.
unsigned short ListeningTcpPort(int fd) {
  if (IntOption(fd, SO_TYPE) != SOCK_STREAM || IntOption(fd, SO_ACCEPTCONN) != 1) return 0;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  // Other families, such as Unix sockets, have no port and are refused by the caller.
  return 0;
}

}  // namespace

std::vector<TInheritedSocket> TakeInheritedSockets() {
  const std::string pid = Variable("LISTEN_PID");
  const std::string count = Variable("LISTEN_FDS");
  const std::string names = Variable("LISTEN_FDNAMES");
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  long long forPid = 0;
  // An unreadable LISTEN_PID counts as another process's, without an error; only a bad count
  // throws.
  if (pid.empty() || count.empty() || !ParseNumber(pid, forPid) || forPid != ::getpid()) return {};
  long long n = 0;
  if (!ParseNumber(count, n) || n < 0 || n > 1024)
    throw EInheritedSocketError("LISTEN_FDS: '" + count + "' is not a number of descriptors");
  std::vector<TInheritedSocket> sockets;
  std::size_t nameStart = 0;
  for (int i = 0; i < n; ++i) {
    TInheritedSocket socket;
    socket.Descriptor = kFirstInheritedDescriptor + i;
    if (!names.empty() && nameStart <= names.size()) {
      const auto colon = names.find(':', nameStart);
      socket.Name = names.substr(nameStart, colon == std::string::npos ? std::string::npos : colon - nameStart);
      // One past the end marks the names as used up: "web::tls" gives "web", "" and "tls", then 9,
      // and later sockets stay unnamed.
      nameStart = colon == std::string::npos ? names.size() + 1 : colon + 1;
    }
    socket.Port = ListeningTcpPort(socket.Descriptor);
    if (socket.Port == 0)
      throw EInheritedSocketError("descriptor " + std::to_string(socket.Descriptor) +
                                  " from the service manager is not a listening TCP socket");
    ::fcntl(socket.Descriptor, F_SETFD, FD_CLOEXEC);
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

}  // namespace corvalis::http
