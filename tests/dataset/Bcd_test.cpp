/*
 * Tests decimal values: parsing to one canonical form, conversion to and from doubles, integers
 * and currency, and the rounding used on the way. Most cases are tables of input and expected
 * result. The large random test instead takes the text route as its reference and compares the
 * direct double conversions with it, so it needs no expected values of its own.
 */
#include "platform/dataset/Bcd.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/dataset/DateTime.h"

namespace corvalis::db {
namespace {

// Leading zeros and trailing fraction zeros go, but zeros of the integer part stay: "007.0100"
// keeps the digits 701 with scale 2, while "1000" has precision 4. Zeros right after the point
// count in the scale and not in the precision, so -0.05 has precision 1 and scale 2. Zero loses
// its sign and has precision 1.
TEST(TBcd, ParsesToTheMinimalForm) {
  const struct {
    const char* text;
    const char* canonical;
    int precision;
    int scale;
  } cases[] = {
      {"0", "0", 1, 0},
      {"-0.000", "0", 1, 0},
      {"+12.50", "12.5", 3, 1},
      {"-0.05", "-0.05", 1, 2},
      {"1000", "1000", 4, 0},
      {"1e-7", "0.0000001", 1, 7},
      {"1.5E3", "1500", 4, 0},
      {"007.0100", "7.01", 3, 2},
      {"12345678901234567890.123456789012345678", "12345678901234567890.123456789012345678", 38, 18},
  };
  for (const auto& c : cases) {
    const TBcd value = TBcd::Parse(c.text);
    EXPECT_EQ(value.ToString(), c.canonical) << c.text;
    EXPECT_EQ(value.Precision(), c.precision) << c.text;
    EXPECT_EQ(value.Scale(), c.scale) << c.text;
  }
  // The last text is well formed and is refused for its size alone. A comma is not taken as a
  // decimal separator.
  for (const char* bad : {"", "-", ".", "1.2.3", "1e", "abc", "1,5", "1e99999999"})
    EXPECT_FALSE(TBcd::TryParse(bad).has_value()) << bad;
  EXPECT_EQ(TBcd::Parse("1.50"), TBcd::Parse("1.5"));
}

TEST(TBcd, ConvertsToDoubleCurrencyAndIntegers) {
  EXPECT_DOUBLE_EQ(TBcd::Parse("0.0165").ToDouble(), 0.0165);
  EXPECT_DOUBLE_EQ(TBcd::Parse("-1234.5").ToDouble(), -1234.5);
  // A unit is one ten-thousandth, and halves go to the even neighbour: 0.00005 is 0.5 units and
  // gives 0, 0.00015 is 1.5 and gives 2. 0.000051 is 0.51 units, past the half, so it gives 1.
  const struct {
    const char* text;
    std::int64_t units;
  } rounding[] = {
      {"12.34567", 123457}, {"0.00005", 0}, {"0.00015", 2}, {"-0.00025", -2}, {"0.000051", 1}, {"12", 120000},
  };
  for (const auto& c : rounding) EXPECT_EQ(TBcd::Parse(c.text).ToCurrency()->Units, c.units) << c.text;
  // 1e30 would be 1e34 units, far beyond 64 bits, so the result is empty. The fraction in 4.2
  // below is refused too, not cut off.
  EXPECT_FALSE(TBcd::Parse("1e30").ToCurrency().has_value());
  EXPECT_EQ(TBcd::Parse("-42").ToInt64(), -42);
  EXPECT_FALSE(TBcd::Parse("4.2").ToInt64().has_value());
  EXPECT_EQ(TBcd::FromCurrency(TCurrency{-5000}).ToString(), "-0.5");
  EXPECT_EQ(TBcd::FromDouble(0.1).ToString(), "0.1");
  EXPECT_EQ(TBcd::FromDouble(1e-7).ToString(), "0.0000001");
  // Integers give the form their text parses to, signs and the ends of the range included.
  for (const std::int64_t value : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-7}, std::int64_t{100},
                                   std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
    EXPECT_EQ(TBcd::FromInt64(value), TBcd::Parse(std::to_string(value))) << value;
}

// The quick paths for short decimals must give what the text route gives: the shortest text
// that reads back as the double, and the double that text reads as.
TEST(TBcd, DoublesBothWaysMatchTheirShortestText) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random(20241215);
  std::vector<double> values = {0.0,
                                -0.0,
                                0.1,
                                0.2,
                                0.3,
                                1e15,
                                1e15 - 1,
                                999999999999999.9,
                                123456789012345.6,
                                9007199254740993.0,
                                1e-22,
                                1e-23,
                                5e-324,
                                1.7976931348623157e308,
                                0.0165,
                                0.076};
  for (int i = 0; i < 200000; ++i) {
    // Short decimals as rates and prices are, and doubles of any bit pattern.
    const auto units = static_cast<double>(random() % 100000000000ULL);
    // Up to 11 digits are moved 0 to 19 places: units 16500 with exponent 6 give 0.0165. Odd
    // rounds are negative.
    values.push_back((i % 2 ? -1 : 1) * units / std::pow(10.0, static_cast<int>(random() % 20)));
    double any;
    const std::uint64_t bits = random();
    std::memcpy(&any, &bits, sizeof any);
    // Random bits can form an infinity or a NaN, which have no decimal text.
    if (std::isfinite(any)) values.push_back(any);
  }
  for (const double value : values) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    const TBcd expected = TBcd::Parse(std::string_view(text, static_cast<std::size_t>(end - text)));
    const TBcd actual = TBcd::FromDouble(value);
    ASSERT_EQ(actual, expected) << std::string_view(text, static_cast<std::size_t>(end - text));
    double read = 0;
    // Reads back the plain decimal form, so the expected double comes from the digits the TBcd
    // really holds.
    const std::string plain = expected.ToString();
    std::from_chars(plain.data(), plain.data() + plain.size(), read);
    // Signs are compared separately because -0.0 == 0.0. The decimal zero has no sign, so -0.0
    // must come back as +0.0.
    ASSERT_EQ(std::signbit(actual.ToDouble()), std::signbit(read)) << plain;
    ASSERT_EQ(actual.ToDouble(), read) << plain;
  }
}

// 0.03125 and 0.09375 are 1/32 and 3/32, exact in binary, so they are true halves: 312 and 938 are
// the even neighbours.
TEST(TCurrency, FromDoubleRoundsHalvesToEven) {
  EXPECT_EQ(TCurrency::FromDouble(12.34567)->Units, 123457);
  EXPECT_EQ(TCurrency::FromDouble(0.03125)->Units, 312);  // exactly 312.5 units
  EXPECT_EQ(TCurrency::FromDouble(0.09375)->Units, 938);  // exactly 937.5 units
  EXPECT_EQ(TCurrency::FromDouble(-1.5)->Units, -15000);
  EXPECT_FALSE(TCurrency::FromDouble(1e300).has_value());
}

}  // namespace
}  // namespace corvalis::db
