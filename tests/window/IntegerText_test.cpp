/*
 * Pins down which port texts StrToInt turns into a number and which it refuses with EConvertError.
 * Leading blanks, one sign and the hexadecimal prefixes $, 0x and x are accepted; trailing blanks,
 * tabs and prefixes without digits are not.
 */
#include "host/IntegerText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvalis::host {
namespace {

TEST(StrToInt, ConvertsOrRefusesThePortText) {
  // The limits are those of a signed 32-bit int, for hexadecimal too: $7FFFFFFF converts, while
  // $80000000 is refused rather than wrapped to a negative number.
  const struct {
    std::string Text;
    std::optional<int> Value;  // nullopt: refused
  } cases[] = {
      {"8080", 8080},
      {" 8080", 8080},
      {"   8080", 8080},
      {"+8080", 8080},
      {"-1", -1},
      {"-0", 0},
      {"008080", 8080},
      {"$1F90", 8080},
      {"$1f90", 8080},
      {"0x1f90", 8080},
      {"0X1F90", 8080},
      {"x1F90", 8080},
      {"X1f90", 8080},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"abc", std::nullopt},
      {"8080 ", std::nullopt},
      {"80 80", std::nullopt},
      {"1.5", std::nullopt},
      {"8080a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"$G", std::nullopt},
      {"+-1", std::nullopt},
      {"\t8080", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"$80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.Text + "'");
    if (c.Value) {
      EXPECT_EQ(StrToInt(c.Text), *c.Value);
    } else {
      try {
        StrToInt(c.Text);
        // Reached only if nothing was thrown; without it a wrongly accepted text would pass
        // unnoticed.
        ADD_FAILURE() << "converted";
      } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + c.Text + "' is not a valid integer value");
      }
    }
  }
}

}  // namespace
}  // namespace corvalis::host
