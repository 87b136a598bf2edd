/*
 * Tables of values pin down how doubles are written, with at most 15 significant digits, and how
 * strictly text is read back as a number.
 */
#include "platform/json/NumberText.h"

#include <gtest/gtest.h>

namespace corvalis::json {
namespace {

TEST(NumberText, FloatGeneralFormAtMost15Digits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.100000001490116"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1.5E-7"},
      {999999999999999.9, "1E15"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {0.0165, "0.0165"},
      {100.0, "100"},
  };
  // The number is rounded before its form is chosen: 999999999999999.9 has 16 digits, rounds up to
  // 10^15 and so takes the exponent form.
  for (const auto& c : cases) {
    char buf[kMaxNumberText];
    // The string is bounded by FormatFloat's result, so the buffer needs no terminating zero.
    EXPECT_EQ(std::string(buf, FormatFloat(c.value, buf)), c.text) << c.value;
  }
  EXPECT_EQ(FloatToText(1234.5, ","), "1234,5");
  // Without a fraction there is no separator to replace.
  EXPECT_EQ(FloatToText(1e20, ","), "1E20");
}

TEST(NumberText, StrictReaders) {
  EXPECT_EQ(TextToInt64("42"), 42);
  EXPECT_EQ(TextToInt64("-42"), -42);
  EXPECT_EQ(TextToInt64("+7"), 7);
  // The last text is one above the largest 64-bit signed integer.
  for (const char* bad : {"", "4x", "42.5", " 1", "1 ", "+-1", "++1", "9223372036854775808"})
    EXPECT_FALSE(TextToInt64(bad).has_value()) << bad;
  EXPECT_EQ(TextToFloat("1,5", ","), 1.5);
  EXPECT_EQ(TextToFloat("-1.5e3"), -1500.0);
  // Here "1,5" fails because no comma was passed as the separator.
  for (const char* bad : {"", ".", "1.5.", "1,5", "e5", "1e", "abc", "1e999"})
    EXPECT_FALSE(TextToFloat(bad).has_value()) << bad;
  EXPECT_TRUE(IsIntegerText("-0"));
  EXPECT_FALSE(IsIntegerText("-"));
  EXPECT_FALSE(IsIntegerText("1.0"));
}

}  // namespace
}  // namespace corvalis::json
