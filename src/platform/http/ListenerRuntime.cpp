#include "platform/http/ListenerRuntime.h"

#include <algorithm>

#include "platform/http/ListenerSettings.h"
#include "platform/threads/CoreCount.h"

namespace corvalis::http {

namespace {

// One per core (at most four), and one more: a dispatch that runs on an I/O thread (see
// TDispatchHere) may wait on the database, and one thread is always left for the I/O.
std::size_t IoThreadsForCores() { return std::min<std::size_t>(threads::CoreCount(), 4) + 1; }

}  // namespace

THttpListener::Runtime::Runtime(std::shared_ptr<const TListenerSettings> settings, std::shared_ptr<TTlsContext> tls)
    : Live(settings),
      LiveTls(std::move(tls)),
      Checks(kLightCheckThreadsPerCore * threads::CoreCount(), threads::CoreCount()),
      Passwords(settings->CheckThreads ? settings->CheckThreads : threads::CoreCount(), kPasswordCheckRoom),
      IoThreadCount(IoThreadsForCores()) {}

}  // namespace corvalis::http
