/*
 * Makes sure the process may open a descriptor for each permitted connection plus a fixed reserve,
 * raising the soft limit when it is too low.
 */
#include "host/DescriptorLimit.h"

#include <sys/resource.h>

#include <string>

#include "host/ConfigReader.h"
#include "platform/http/ListenerSettings.h"

namespace corvalis::host {

void EnsureDescriptorLimit(std::size_t maxConnections, const std::filesystem::path& configFile) {
  const rlim_t needed = static_cast<rlim_t>(maxConnections + http::kReservedDescriptors);
  rlimit limit{};
  // A soft limit that is already high enough stays as it is; it is never lowered.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
    Fail(configFile, "Limits.MaxConnections",
         std::to_string(maxConnections) + " connections need " + std::to_string(needed) +
             " open files, but the hard limit is " + std::to_string(limit.rlim_max) +
             "; raise it (ulimit -Hn, or LimitNOFILE= in a service unit) or lower Limits.MaxConnections");
  // The hard limit goes back as read, and raising the soft one up to it needs no privilege.
  limit.rlim_cur = needed;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    Fail(configFile, "Limits.MaxConnections", "cannot raise the open-file limit to " + std::to_string(needed));
}

}  // namespace corvalis::host
