/*
 * Tests the date and time value, a count from day zero, 1899-12-30: encoding and decoding, refusal
 * of impossible parts, the form as a double and the exchange with the SQL timestamp.
 */
#include "platform/dataset/DateTime.h"

#include <gtest/gtest.h>

namespace corvalis::db {
namespace {

TEST(TDateTime, EncodesAndDecodesOnTheDesktopDayScale) {
  EXPECT_EQ(TDateTime::EncodeDate(1899, 12, 30).MSecs(), 0);
  EXPECT_DOUBLE_EQ(TDateTime::EncodeDate(2024, 6, 28).ToDouble(), 45471.0);
  const TDateTime moment = TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 999);
  int y, m, d, h, n, s, z;
  moment.DecodeDate(y, m, d);
  moment.DecodeTime(h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 6, 28, 12, 44, 44, 999}));
  // The fraction is written only when it is not zero, as the next line shows. TimeOf moves the
  // time to day zero.
  EXPECT_EQ(moment.ToString(), "2024-06-28 12:44:44.999");
  EXPECT_EQ(moment.DateOf().ToString(), "2024-06-28 00:00:00");
  EXPECT_EQ(moment.TimeOf().ToString(), "1899-12-30 12:44:44.999");
  EXPECT_EQ(TDateTime::EncodeDate(1, 1, 1).ToString(), "0001-01-01 00:00:00");
}

TEST(TDateTime, RefusesInvalidParts) {
  // The Try forms report bad parts by returning false, the plain form by throwing. 2024 is a leap
  // year and 2023 is not, and year 0 is out of range.
  TDateTime out;
  EXPECT_FALSE(TDateTime::TryEncodeDate(2024, 2, 30, out));
  EXPECT_FALSE(TDateTime::TryEncodeDate(2023, 2, 29, out));
  EXPECT_TRUE(TDateTime::TryEncodeDate(2024, 2, 29, out));
  EXPECT_FALSE(TDateTime::TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TDateTime::TryEncodeDate(2024, 13, 1, out));
  EXPECT_FALSE(TDateTime::TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TDateTime::TryEncodeTime(0, 60, 0, 0, out));
  EXPECT_THROW(TDateTime::EncodeTime(0, 0, 60, 0), EConvertError);
}

TEST(TDateTime, DoubleFormRoundTripsBeforeAndAfterDayZero) {
  // Before day zero the fraction still counts forward within its day: -1.25 is day -1, 1899-12-29,
  // plus a quarter day, so 06:00 and not 18:00 on the 28th.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.25, "1899-12-30 06:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
      {45471.5, "2024-06-28 12:00:00"},
  };
  for (const auto& c : cases) {
    const TDateTime value = TDateTime::FromDouble(c.value);
    EXPECT_EQ(value.ToString(), c.text);
    EXPECT_DOUBLE_EQ(value.ToDouble(), c.value);
  }
}

TEST(TSQLTimeStamp, ConvertsBothWays) {
  const TDateTime moment = TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 5);
  const TSQLTimeStamp ts = TSQLTimeStamp::FromDateTime(moment);
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Second, 44);
  // Fractions carries the milliseconds unchanged.
  EXPECT_EQ(ts.Fractions, 5u);
  EXPECT_EQ(ts.ToDateTime(), moment);
  // Bad parts can be stored and are refused only on conversion.
  EXPECT_THROW((TSQLTimeStamp{2024, 2, 30, 0, 0, 0, 0}.ToDateTime()), EConvertError);
}

}  // namespace
}  // namespace corvalis::db
