#pragma once
// The HTTP listener: accepts connections on every local IPv4 address and, where the system
// offers IPv6, every IPv6 address; reads one whole request per connection (bounded header
// and body, read timeout) before it asks the pool for a web module, dispatches on a worker
// thread, writes the reply and closes the connection.
//
// A slow or silent client holds only a socket, never a web module. The I/O threads never
// run a dispatch, because a dispatch may block on the database.
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/http/WebModulePool.h"

namespace corvalis::http {

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;
inline constexpr std::chrono::seconds kReadTimeout{30};
inline constexpr std::chrono::seconds kWriteTimeout{30};
// After refusing a request, what the client still sends is read and dropped for a while.
inline constexpr std::chrono::seconds kLingerTimeout{2};  // of silence
inline constexpr std::size_t kLingerLimit = 2 * kBodyLimit;
inline constexpr int kListenBacklog = 15;

class EBindError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class HttpListener {
public:
  explicit HttpListener(WebModulePool& pool);
  ~HttpListener();  // deactivates first
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // The port that the next activation binds; refused outside 1..65535.
  void SetDefaultPort(long long port);
  int DefaultPort() const { return FDefaultPort; }

  bool Active() const { return FRuntime != nullptr; }
  // Binds and starts accepting; on failure every binding opened so far is closed again,
  // the listener stays inactive and EBindError carries the reason.
  void Activate();
  // Stops listening, closes every open connection and waits for running dispatches.
  void Deactivate();
  // Stops listening and closes the connections with no request in progress; requests already
  // read run on and their replies are written. Once none is left, deactivates and returns
  // true; false when some were still running after `limit` (the listener then stays as it is).
  bool Drain(std::chrono::milliseconds limit);
  // Number of bindings made by the last activation (0 while inactive).
  std::size_t BindingCount() const;

  struct Runtime;  // per activation: I/O threads, workers, acceptors, open connections

private:
  WebModulePool& FPool;
  int FDefaultPort = 8080;
  std::unique_ptr<Runtime> FRuntime;
};

}  // namespace corvalis::http
