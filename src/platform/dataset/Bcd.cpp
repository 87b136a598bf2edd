#include "platform/dataset/Bcd.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "platform/dataset/DateTime.h"  // EConvertError

namespace corvalis::db {

namespace {
// Longest digit string a parsed text may expand to; keeps "1e999999" from eating memory.
constexpr std::size_t kMaxDigits = 1024;
// The powers of ten that doubles hold exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactPowers = static_cast<int>(std::size(kPowersOfTen));
}  // namespace

std::optional<TCurrency> TCurrency::FromDouble(double value) {
  const long double scaled = std::nearbyintl(static_cast<long double>(value) * 10000.0L);
  if (!std::isfinite(scaled) || scaled < -9223372036854775807.0L || scaled > 9223372036854775807.0L)
    return std::nullopt;
  return TCurrency{static_cast<std::int64_t>(scaled)};
}

void TBcd::Normalize() {
  // Digits shorter than the scale are fine: "5" with scale 3 is 0.005.
  while (FScale > 0 && !FDigits.empty() && FDigits.back() == '0') {
    FDigits.pop_back();
    --FScale;
  }
  const std::size_t first = FDigits.find_first_not_of('0');
  if (first == std::string::npos) {
    FDigits.assign(1, '0');
    FScale = 0;
    FNegative = false;
    return;
  }
  FDigits.erase(0, first);
}

std::optional<TBcd> TBcd::TryParse(std::string_view text) {
  TBcd result;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.FNegative = text[i++] == '-';
  std::string digits;
  int fraction = 0;
  bool point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      any = true;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any || digits.size() > kMaxDigits) return std::nullopt;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), exponent);
    if (ec != std::errc() || ptr == text.data() + i) return std::nullopt;
    i = static_cast<std::size_t>(ptr - text.data());
  }
  if (i != text.size()) return std::nullopt;
  long scale = fraction - exponent;
  if (scale < 0) {
    if (static_cast<std::size_t>(-scale) + digits.size() > kMaxDigits) return std::nullopt;
    digits.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  if (static_cast<std::size_t>(scale) > kMaxDigits) return std::nullopt;
  result.FDigits = std::move(digits);
  result.FScale = static_cast<int>(scale);
  result.Normalize();
  return result;
}

TBcd TBcd::Parse(std::string_view text) {
  if (auto value = TryParse(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid BCD value");
}

TBcd TBcd::FromInt64(std::int64_t value) {
  // An integer's digits are already minimal: no leading zeros, no scale, zero is "0".
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[24];
  TBcd result;
  result.FNegative = value < 0;
  result.FDigits.assign(digits, std::to_chars(digits, digits + sizeof digits, magnitude).ptr);
  return result;
}

TBcd TBcd::FromCurrency(TCurrency value) {
  TBcd result = FromInt64(value.Units);
  result.FScale = 4;
  result.Normalize();
  return result;
}

TBcd TBcd::FromDouble(double value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid BCD value");
  // Most values (rates, prices) are short decimals: the fewest decimal places that read back
  // as the same double give the shortest form directly. Up to 15 significant digits the
  // scaled value is within a quarter of the integer it stands for, so rounding finds it, and
  // nothing shorter can read back the same.
  const double magnitude = std::fabs(value);
  for (int scale = 0; scale < kExactPowers; ++scale) {
    const double scaled = magnitude * kPowersOfTen[scale];
    if (scaled >= 1e15) break;
    const double units = std::nearbyint(scaled);
    if (units / kPowersOfTen[scale] != magnitude) continue;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(units)).ptr;
    TBcd result;
    result.FNegative = std::signbit(value);
    result.FDigits.assign(digits, end);
    result.FScale = scale;
    result.Normalize();
    return result;
  }
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return *TryParse(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

std::string TBcd::ToString() const {
  std::string out;
  if (FNegative) out.push_back('-');
  const int len = static_cast<int>(FDigits.size());
  if (FScale == 0) return out + FDigits;
  if (len > FScale) {
    out.append(FDigits, 0, static_cast<std::size_t>(len - FScale));
    out.push_back('.');
    out.append(FDigits, static_cast<std::size_t>(len - FScale));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(FScale - len), '0');
    out += FDigits;
  }
  return out;
}

double TBcd::ToDouble() const {
  if (FDigits.size() <= 15 && FScale < kExactPowers) {
    // Both the digits and the power of ten are exact doubles, and one division rounds
    // correctly: the nearest double, as reading the text would give.
    std::uint64_t units = 0;
    for (const char digit : FDigits) units = units * 10 + static_cast<std::uint64_t>(digit - '0');
    const double magnitude = static_cast<double>(units) / kPowersOfTen[FScale];
    return FNegative ? -magnitude : magnitude;
  }
  char buf[kMaxDigits + 16];
  std::size_t n = 0;
  if (FNegative) buf[n++] = '-';
  FDigits.copy(buf + n, FDigits.size());
  n += FDigits.size();
  buf[n++] = 'e';
  n = static_cast<std::size_t>(std::to_chars(buf + n, buf + sizeof buf, -FScale).ptr - buf);
  double value = 0;
  std::from_chars(buf, buf + n, value);
  return value;
}

std::optional<TCurrency> TBcd::ToCurrency() const {
  // Units = digits shifted to four decimals; the dropped digits decide the rounding.
  std::string units = FDigits;
  std::string rest;
  if (FScale <= 4) {
    units.append(static_cast<std::size_t>(4 - FScale), '0');
  } else {
    const std::size_t keep = units.size() > static_cast<std::size_t>(FScale - 4) ? units.size() - (FScale - 4) : 0;
    rest = units.substr(keep);
    rest.insert(0, static_cast<std::size_t>(FScale - 4) - rest.size(), '0');
    units = keep == 0 ? "0" : units.substr(0, keep);
  }
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(units.data(), units.data() + units.size(), magnitude);
  if (ec != std::errc()) return std::nullopt;
  if (!rest.empty()) {
    const bool overHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool half = rest[0] == '5' && !overHalf;
    if (overHalf || (half && magnitude % 2 == 1)) ++magnitude;
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > limit) return std::nullopt;
  const auto signedUnits = static_cast<std::int64_t>(magnitude);
  return TCurrency{FNegative ? -signedUnits : signedUnits};
}

std::optional<std::int64_t> TBcd::ToInt64() const {
  if (FScale != 0) return std::nullopt;
  std::int64_t value = 0;
  const std::string text = ToString();
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace corvalis::db
