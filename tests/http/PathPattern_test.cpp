/*
 * Tests wildcard matching of URL paths and folder names, where * takes a run of characters,
 * possibly empty, and ? takes exactly one. MatchesPathPattern compares the texts as given, while
 * MatchesActionPathPattern first adjusts empty texts and a missing leading slash.
 */
#include "platform/http/PathPattern.h"

#include <gtest/gtest.h>

#include <string>

namespace corvalis::http {
namespace {

struct PatternCase {
  const char* Pattern;
  const char* Path;
  bool Matches;
};

// The pattern must cover the path from end to end, so a trailing slash makes a difference, and an
// empty pattern matches just an empty path.
TEST(PathPatternTest, MatchesWholePathWithWildcardsIgnoringAsciiCase) {
  const PatternCase cases[] = {
      {"/datasnap*", "/datasnap/rest/TCorvalisWS/EchoString/x", true},
      {"/datasnap*", "/DataSnap", true},
      {"/datasnap*", "/datasnapx", true},
      {"/datasnap*", "/api/datasnap", false},
      {"/ReverseString", "/reversestring", true},
      {"/ReverseString", "/ReverseString/", false},
      {"/ReverseString", "/ReverseStrin", false},
      {"*", "", true},
      {"*", "\\any\\folder\\", true},
      {"", "", true},
      {"", "/", false},
      {"\\templates\\*", "\\templates\\", true},
      {"\\templates\\*", "\\TEMPLATES\\sub\\", true},
      {"\\templates\\*", "\\css\\templates\\", false},
      {"/a?c", "/abc", true},
      {"/a?c", "/ac", false},
      {"/a*b*c", "/a-b-b-c", true},
      {"/a*b*c", "/a-c-b", false},
      {"*.css", "/x/Site.CSS", true},
      {"/\xC3\xA7*", "/\xC3\x87", false},  // only ASCII letters fold
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesPathPattern(c.Pattern, c.Path), c.Matches) << c.Pattern << " vs " << c.Path;
}

TEST(PathPatternTest, ManyStarsOnALongMismatchFinish) {
  // Backtracking into every star would take astronomically long here.
  const std::string pattern = "/" + std::string(30, '*') + "b";
  const std::string path = "/" + std::string(5000, 'a');
  // The path holds no b, so the match fails only at its end. Adding one b must make the same
  // pattern succeed, which rules out a matcher that merely gives up early.
  EXPECT_FALSE(MatchesPathPattern(pattern, path));
  EXPECT_TRUE(MatchesPathPattern(pattern, path + "b"));
}

// The pattern datasnap* is read as /datasnap*. The path gets no such slash unless it is empty, so
// datasnap/rest does not match.
TEST(PathPatternTest, ActionPatternsTreatSlashAsEmptyAndGetALeadingSlash) {
  const PatternCase cases[] = {
      {"/", "/", true},
      {"/", "", true},
      {"", "/", true},
      {"/", "/x", false},
      {"datasnap*", "/datasnap/rest", true},
      {"datasnap*", "datasnap/rest", false},
      {"datasnap*", "", false},
      {"/ServerFunctionInvoker", "/serverfunctioninvoker", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesActionPathPattern(c.Pattern, c.Path), c.Matches) << c.Pattern << " vs " << c.Path;
}

}  // namespace
}  // namespace corvalis::http
