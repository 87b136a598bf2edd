#pragma once
// The service manager's end of the readiness protocol: a datagram socket bound where
// NOTIFY_SOCKET names it (a path, or "@name" for an abstract socket).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvalis::testing {

class TNotifySocket {
public:
  explicit TNotifySocket(std::string name) : FName(std::move(name)) {
    FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (FSocket < 0 || FName.size() < 2 || FName.size() >= sizeof address.sun_path)
      throw std::runtime_error("notify socket: unusable name " + FName);
    std::memcpy(address.sun_path, FName.data(), FName.size());
    if (FName[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FName.size());
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0)
      throw std::runtime_error("notify socket: " + std::string(std::strerror(errno)));
  }
  ~TNotifySocket() { ::close(FSocket); }
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  const std::string& Name() const { return FName; }
  // The next message; empty when none came within `patience`.
  std::string Receive(std::chrono::milliseconds patience = std::chrono::seconds(10)) const {
    pollfd ready{FSocket, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(patience.count())) != 1) return {};
    char buffer[4096];
    const auto n = ::recv(FSocket, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

private:
  std::string FName;
  int FSocket = -1;
};

}  // namespace corvalis::testing
