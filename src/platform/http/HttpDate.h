#pragma once
#include <chrono>
#include <string>
namespace corvalis::http {
// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::chrono::system_clock::time_point time);
}  // namespace corvalis::http
