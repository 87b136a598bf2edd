#pragma once
// Listening sockets handed over by the service manager (systemd socket activation): while the
// program restarts, the manager keeps them open, so new connections wait in the kernel's queue
// instead of being refused.
//
// The protocol of sd_listen_fds(3): LISTEN_PID names this process, LISTEN_FDS counts the
// descriptors from 3 on, LISTEN_FDNAMES (optional) names them, separated by ":".
#include <stdexcept>
#include <string>
#include <vector>

namespace corvalis::http {

class EInheritedSocketError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TInheritedSocket {
  int Descriptor = -1;
  std::string Name;  // from LISTEN_FDNAMES; empty when not given
  unsigned short Port = 0;
};

inline constexpr int kFirstInheritedDescriptor = 3;

// The sockets passed to this process; none when LISTEN_PID names another process or the
// variables are absent. The three variables are removed either way, so that no child process
// takes them for its own, and each descriptor is made close-on-exec. Call before any thread
// starts (it changes the environment). Throws EInheritedSocketError for a malformed count or
// a descriptor that is not a listening TCP socket.
std::vector<TInheritedSocket> TakeInheritedSockets();

}  // namespace corvalis::http
