#pragma once
// TLaneApart: where the connections from the addresses lately refused past a failure budget
// (TRefusedAddresses) are served once accepted. One thread at background priority runs
// their I/O, so past their accept they take only the processor nothing else wants; nothing
// is dispatched on it (a dispatch place must not wait for an idle processor). Their TLS
// handshakes and request reads take turns, kApartTurn apart (ListenerSettings.h), so that a
// flood waits in its own queue instead of taking the processor, and a connection that would
// wait more than kApartMaxWait for its turn is closed instead.
//
// Threading: Turn from any thread; Start and Stop from the thread that activates the
// listener, Stop once every connection apart was told to close. Nothing throws but what
// starting a thread throws.
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace corvalis::http {

class TLaneApart {
public:
  using Clock = std::chrono::steady_clock;

  // When the next connection apart may go on (TLS handshake, or reading a request); nothing
  // when it must close.
  std::optional<Clock::time_point> Turn();
  // The I/O context of the lane's thread, on which a connection apart makes its socket.
  boost::asio::io_context& Io() { return FIo; }

  void Start();  // the lane's thread, at background priority
  void Stop();   // lets the lane's thread end, and joins it

private:
  std::mutex FLock;
  Clock::time_point FNext;
  boost::asio::io_context FIo;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> FWork{FIo.get_executor()};
  std::thread FThread;
};

}  // namespace corvalis::http
