/*
 * Checks the conversion between time points and HTTP dates in both directions. Formatting writes
 * one fixed form and drops fractions of a second; parsing accepts three forms and returns an empty
 * optional for other text. The current date is checked by parsing it back and comparing it with
 * the clock.
 */
#include "platform/http/HttpDate.h"

#include <gtest/gtest.h>

namespace corvalis::http {
namespace {

using namespace std::chrono;

// 1994-11-06 08:49:37 UTC, the example of RFC 9110.
const system_clock::time_point kExample = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDateTest, FormatsImfFixdateInGmtDroppingFractions) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(kExample + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(sys_days{2024y / February / 29}), "Thu, 29 Feb 2024 00:00:00 GMT");
  // Half a second before 1970 is a negative time. It must round down to 23:59:59; cutting the
  // fraction towards zero would give midnight of the next day.
  EXPECT_EQ(FormatHttpDate(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
            "Wed, 31 Dec 1969 23:59:59 GMT");
}

TEST(HttpDateTest, ParsesTheThreeForms) {
  // The same moment in each form. The two-digit year 94 is read as 1994, and blanks around the
  // date are ignored.
  const char* forms[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994",
      "  Sun, 06 Nov 1994 08:49:37 GMT ",
  };
  for (const char* text : forms) {
    const auto parsed = ParseHttpDate(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, kExample) << text;
  }
}

TEST(HttpDateTest, RoundTripsWholeSeconds) {
  const auto time = sys_days{2031y / July / 15} + 23h + 5min + 9s;
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(time)), time);
}

// The reply's Date: the current second, the same text as formatting it afresh.
TEST(HttpDateTest, NowIsTheCurrentSecondFormatted) {
  for (int i = 0; i < 3; ++i) {
    // The clock is read on both sides of the call because the second may turn in between; the
    // result has to lie within the two readings, ends included.
    const auto before = floor<seconds>(system_clock::now());
    const std::string now(HttpDateNow());
    const auto after = floor<seconds>(system_clock::now());
    const auto parsed = ParseHttpDate(now);
    ASSERT_TRUE(parsed.has_value()) << now;
    EXPECT_EQ(FormatHttpDate(*parsed), now);
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, after);
  }
}

TEST(HttpDateTest, RejectsMalformedOrImpossibleDates) {
  // A day is checked against its month and not just against 31, and text after a valid date spoils
  // it.
  const char* invalid[] = {
      "",
      "yesterday",
      "Sun, 06 Nov 1994 08:49:37",      // no zone
      "Sun, 06 Nov 1994 08:49:37 UTC",  // only GMT is allowed
      "Sun, 6 Nov 1994 08:49:37 GMT",   // one-digit day
      "Sun, 31 Nov 1994 08:49:37 GMT",  // no such day
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT; length=12",
      "Sun Nov 6 08:49:37 1994",  // asctime pads the day with a blank
  };
  for (const char* text : invalid) EXPECT_FALSE(ParseHttpDate(text).has_value()) << text;
}

}  // namespace
}  // namespace corvalis::http
