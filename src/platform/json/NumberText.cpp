/*
 * Turns numbers into text and back without the locale, through std::to_chars and std::from_chars.
 * Writing a double starts from its scientific form, whose digits and exponent then decide between
 * fixed and exponent notation. The readers refuse some texts that std::from_chars would take,
 * accept a leading plus and another decimal separator, and give no value when anything is left
 * over. Nothing is kept between calls.
 */
#include "platform/json/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace corvalis::json {

std::size_t FormatInt64(std::int64_t value, char* buf) {
  return static_cast<std::size_t>(std::to_chars(buf, buf + kMaxNumberText, value).ptr - buf);
}

std::size_t FormatFloat(double value, char* buf) {
  if (std::isnan(value)) {
    std::memcpy(buf, "NAN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    if (value < 0) {
      std::memcpy(buf, "-INF", 4);
      return 4;
    }
    std::memcpy(buf, "INF", 3);
    return 3;
  }
  // Also catches negative zero, which is written without its sign.
  if (value == 0) {
    buf[0] = '0';
    return 1;
  }
  // Correctly rounded to 15 significant digits: "-d.dddddddddddddde-XXX".
  char sci[40];
  // Precision 14 gives one digit before the point and 14 after. The exponent is that of the
  // rounded value, so 999999999999999.9 arrives here as 1.00000000000000e+15 and comes out as
  // 1E15.
  const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14).ptr;
  const char* p = sci;
  char* out = buf;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[16];
  int count = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  while (count > 1 && digits[count - 1] == '0') --count;
  int exponent = 0;
  // std::from_chars takes a minus but no plus, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  if (exponent >= 15 || exponent < -5) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'E';
    out = std::to_chars(out, out + 8, exponent).ptr;
  } else if (exponent >= 0) {
    const int intDigits = exponent + 1;
    // 1234.5 has the digits 12345 and exponent 3: four go before the point, one after. 1200 keeps
    // only the digits 12, and zeros fill the other places.
    for (int i = 0; i < intDigits; ++i) *out++ = i < count ? digits[i] : '0';
    if (count > intDigits) {
      *out++ = '.';
      std::memcpy(out, digits + intDigits, count - intDigits);
      out += count - intDigits;
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    // 0.00012 has exponent -4, so three zeros come before the digits 12.
    for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
    std::memcpy(out, digits, count);
    out += count;
  }
  return static_cast<std::size_t>(out - buf);
}

std::string FloatToText(double value, std::string_view decimalSeparator) {
  char buf[kMaxNumberText];
  std::string text(buf, FormatFloat(value, buf));
  if (decimalSeparator != ".")
    if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, decimalSeparator);
  return text;
}

// Checks the form only: a text too large for 64 bits passes here and still gets no value from
// TextToInt64.
bool IsIntegerText(std::string_view text) {
  std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

std::optional<std::int64_t> TextToInt64(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // Without this check +-5 would be read as -5, since std::from_chars takes the minus itself.
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets ec; trailing characters, as in 12x, leave ptr short of the end.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> TextToFloat(std::string_view text, std::string_view decimalSeparator) {
  // Bring the text to the invariant form and let from_chars check the rest.
  std::string invariant;
  invariant.reserve(text.size());
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') invariant.push_back('-');
    ++i;
  }
  bool sawDigit = false;
  bool sawSeparator = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      invariant.push_back(c);
      sawDigit = true;
      ++i;
    } else if (!sawSeparator && !decimalSeparator.empty() &&
               text.substr(i, decimalSeparator.size()) == decimalSeparator) {
      invariant.push_back('.');
      sawSeparator = true;
      i += decimalSeparator.size();
    } else if ((c == 'e' || c == 'E') && sawDigit) {
      invariant.push_back('e');
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) invariant.push_back(text[i++]);
      const std::size_t expStart = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') invariant.push_back(text[i++]);
      if (i == expStart) return std::nullopt;
      break;
    } else {
      // Letters end here too, so inf and nan, which std::from_chars would take, are refused.
      return std::nullopt;
    }
  }
  if (!sawDigit || i != text.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(invariant.data(), invariant.data() + invariant.size(), value);
  if (ec != std::errc() || ptr != invariant.data() + invariant.size()) return std::nullopt;
  return value;
}

}  // namespace corvalis::json
