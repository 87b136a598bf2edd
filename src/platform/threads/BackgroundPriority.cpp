#include "platform/threads/BackgroundPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace corvalis::threads {

void EnterBackgroundPriority() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  // On Linux the "process" priority of a thread id is that thread's own. A failure leaves the
  // thread at normal priority, which is still correct, only less polite.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
}

}  // namespace corvalis::threads
