#include "platform/http/MemoryTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "platform/http/ListenerSettings.h"

namespace corvalis::http {

void TMemoryTrim::RequestEnded() {
  FRequestsEnded.fetch_add(1, std::memory_order_relaxed);
#if defined(__GLIBC__)
  if (FArmed.exchange(true)) return;
  boost::asio::post(FIo, [this] { Arm(FRequestsEnded.load()); });
#endif
}

void TMemoryTrim::Arm(std::uint64_t seen) {
  if (!FTimer) FTimer.emplace(FIo);
  FTimer->expires_after(kTrimAfterQuiet);
  FTimer->async_wait([this, seen](boost::system::error_code ec) {
    if (ec) return;
    const auto now = FRequestsEnded.load();
    if (now != seen) return Arm(now);
    FArmed = false;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  });
}

}  // namespace corvalis::http
