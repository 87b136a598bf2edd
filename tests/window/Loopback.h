#pragma once
// Loopback sockets for the window tests.
#include <cstdint>
#include <string_view>

namespace corvalis::window_test {

// A loopback port that was free a moment ago.
std::uint16_t FreePort();
// True when a TCP connection to 127.0.0.1:port is accepted.
bool Accepts(std::uint16_t port);
// Connects to 127.0.0.1:port, sends the bytes and reads until the server closes.
void SendAndWaitForClose(std::uint16_t port, std::string_view bytes);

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
