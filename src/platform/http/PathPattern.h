#pragma once
// Glob matching of request paths and directory masks.
#include <string_view>

namespace corvalis::http {

// True when `pattern` matches the whole of `path`. "*" stands for any run of characters
// (including none and including "/"), "?" for exactly one character; every other character
// matches itself, ASCII letters without regard to case. Runs in O(pattern * path) at worst.
bool MatchesPathPattern(std::string_view pattern, std::string_view path);

// The matching of web actions: a pattern or a path of exactly "/" counts as empty, and a
// non-empty pattern that does not begin with "/" gets one in front ("datasnap*" matches
// "/datasnap/rest"). Then as MatchesPathPattern.
bool MatchesActionPathPattern(std::string_view pattern, std::string_view path);

}  // namespace corvalis::http
