#pragma once
// Why the listener answered 400, for the operator: the reply tells the client little, the
// access log only the status. A client that sends garbage in a loop must not flood the log:
// at most one line per kBadRequestLogInterval, telling how many went untold meanwhile.
#include <chrono>
#include <string_view>

namespace corvalis::http {

inline constexpr std::chrono::milliseconds kBadRequestLogInterval{100};

void LogBadRequest(std::string_view address, std::string_view reason);

}  // namespace corvalis::http
