/*
 * Reads a 32-bit signed integer from text in one pass from left to right, with each rejection
 * going through one lambda that throws with the whole input quoted.
 */
#include "host/IntegerText.h"

#include <cstdint>
#include <limits>

namespace corvalis::host {
namespace {

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // A letter counts only below the base: 'a' is 10, so base 16 takes it and base 10 gets -1.
  return value < base ? value : -1;
}

}  // namespace

int StrToInt(std::string_view text) {
  const auto fail = [text]() -> int {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  };
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  const std::string_view rest = text.substr(i);
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    i += 1;
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    i += 2;
  }
  // Nothing is left for digits, so "", "-" and "$" fail here instead of reading as 0.
  if (i == text.size()) return fail();
  // Accumulated as a magnitude; the limit of a negative value is one more than the positive one.
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return fail();
    magnitude = magnitude * base + digit;
    // Tested after each digit, so the magnitude never exceeds 2^31 before the next multiplication
    // and cannot overflow 64 bits.
    if (magnitude > limit) return fail();
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace corvalis::host
