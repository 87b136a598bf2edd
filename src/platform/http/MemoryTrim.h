#pragma once
// TMemoryTrim: a large request leaves its memory in the heap's free lists, where glibc keeps
// it. Once no request has ended for kTrimAfterQuiet, the free pages are given back to the
// system (malloc_trim); elsewhere nothing is done.
//
// Threading: RequestEnded from any thread. The waits run on the threads of the I/O context,
// one chain of waits at a time, so the timer is never touched from two threads.
// Lifetime: made before the I/O context and gone after it, for a connection released while
// the context is destroyed still reports its end; the timer is made on the first wait, and
// Stop lets go of it once the context's threads are joined, before the context goes.
// Nothing throws but std::bad_alloc.
#include <atomic>
#include <cstdint>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvalis::http {

class TMemoryTrim {
public:
  explicit TMemoryTrim(boost::asio::io_context& io) : FIo(io) {}
  TMemoryTrim(const TMemoryTrim&) = delete;
  TMemoryTrim& operator=(const TMemoryTrim&) = delete;

  // Arms the give-back of memory once the service is quiet.
  void RequestEnded();
  // No thread of the I/O context runs any more: the timer goes.
  void Stop() { FTimer.reset(); }

private:
  void Arm(std::uint64_t seen);

  boost::asio::io_context& FIo;
  std::atomic<std::uint64_t> FRequestsEnded{0};
  std::atomic<bool> FArmed{false};
  std::optional<boost::asio::steady_timer> FTimer;  // on FIo, from the first wait
};

}  // namespace corvalis::http
