#pragma once
#include <string_view>
namespace corvalis::http {
// Whole-path glob, ASCII case-insensitive: "*" any run, "?" any one character.
bool MatchesPathPattern(std::string_view pattern, std::string_view path);
}  // namespace corvalis::http
