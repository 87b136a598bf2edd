/*
 * Writes the line for a 400 reply once the rate limit lets it pass.
 */
#include "platform/http/BadRequestLog.h"

#include <string>

#include "platform/log/Logger.h"

namespace corvalis::http {

void LogBadRequest(std::string_view address, std::string_view reason) {
  // One limiter for all callers: lines about different addresses share the interval.
  static log::TRateLimit limit(kBadRequestLogInterval);
  std::uint64_t untold = 0;
  if (!limit.Pass(untold)) return;
  log::Info("400 to " + std::string(address) + ": " + std::string(reason) +
            (untold ? " (" + std::to_string(untold) + " more since the last such line)" : ""));
}

}  // namespace corvalis::http
