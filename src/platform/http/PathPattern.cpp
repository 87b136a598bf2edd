#include "platform/http/PathPattern.h"

#include "platform/text/AsciiText.h"

namespace corvalis::http {

bool MatchesPathPattern(std::string_view pattern, std::string_view path) {
  // Greedy scan that remembers only the last "*": when a later literal fails, that star takes
  // one more character. Earlier stars never need revisiting, so there is no exponential case.
  std::size_t p = 0, s = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = s;
    } else if (p < pattern.size() && (pattern[p] == '?' || text::LowerAscii(pattern[p]) == text::LowerAscii(path[s]))) {
      ++p;
      ++s;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      s = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesActionPathPattern(std::string_view pattern, std::string_view path) {
  if (pattern == "/") pattern = {};
  if (path == "/") path = {};
  // The "/" put in front of the pattern can only match a leading "/" of the path.
  if (!pattern.empty() && pattern.front() != '/')
    return !path.empty() && path.front() == '/' && MatchesPathPattern(pattern, path.substr(1));
  return MatchesPathPattern(pattern, path);
}

}  // namespace corvalis::http
