#pragma once
// Loopback sockets for the window tests.
#include <cstdint>

namespace corvalis::window_test {

// A loopback port that was free a moment ago.
std::uint16_t FreePort();
// True when a TCP connection to 127.0.0.1:port is accepted.
bool Accepts(std::uint16_t port);

// Another program holding a port on the loopback address.
class PortHolder {
public:
  PortHolder();
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  std::uint16_t Port() const { return FPort; }

private:
  int FSocket = -1;
  std::uint16_t FPort = 0;
};

}  // namespace corvalis::window_test
