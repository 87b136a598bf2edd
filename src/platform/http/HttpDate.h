#pragma once
// HTTP dates (RFC 9110, section 5.6.7). They are always GMT; no local time is involved.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis::http {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT". Fractions of a second are dropped
// (rounded towards the past).
std::string FormatHttpDate(std::chrono::system_clock::time_point time);

// The current time as an IMF-fixdate, for a reply's Date. Formatted once per second per thread:
// every reply carries one, and the text changes only once a second.
std::string_view HttpDateNow();

// Accepts the three forms a recipient must understand: IMF-fixdate, RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT", two-digit years read per RFC 9110: never more than
// 50 years ahead of now) and asctime ("Sun Nov  6 08:49:37 1994"). Surrounding blanks are
// ignored. Anything else, or an impossible date, gives nullopt.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace corvalis::http
