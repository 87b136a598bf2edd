#pragma once
// Exact decimals (the values of BCD fields) and fixed-point currency.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis::db {

// Currency: a signed count of 1/10000 units (four fixed decimals).
struct TCurrency {
  std::int64_t Units = 0;
  static constexpr TCurrency FromUnits(std::int64_t units) { return TCurrency{units}; }
  double ToDouble() const { return static_cast<double>(Units) / 10000.0; }
  // Rounded to four decimals, halves to even (in extended precision); nullopt out of range.
  static std::optional<TCurrency> FromDouble(double value);
  auto operator<=>(const TCurrency&) const = default;
};

// An exact decimal of any length. Always kept minimal: no leading zeros, no trailing zeros
// after the point, zero without sign; so equal numbers compare equal.
class TBcd {
public:
  TBcd() = default;

  // "-123.45", "1e-7", "+0.50": sign, digits, point, exponent; nullopt for anything else.
  static std::optional<TBcd> TryParse(std::string_view text);
  static TBcd Parse(std::string_view text);  // EConvertError when TryParse fails
  static TBcd FromInt64(std::int64_t value);
  static TBcd FromCurrency(TCurrency value);
  // The shortest decimal that reads back as the same double; EConvertError when not finite.
  static TBcd FromDouble(double value);

  // Plain decimal text, "." as point, no exponent: "-123.45", "0".
  std::string ToString() const;
  // The nearest double (digits beyond a double's precision are lost).
  double ToDouble() const;
  // Rounded to four decimals, halves to even; nullopt out of range.
  std::optional<TCurrency> ToCurrency() const;
  // The value when it is an integer within int64; nullopt otherwise.
  std::optional<std::int64_t> ToInt64() const;

  bool IsNegative() const { return FNegative; }
  const std::string& Digits() const { return FDigits; }  // unscaled digits, "0" for zero
  int Scale() const { return FScale; }                   // digits after the point
  int Precision() const { return static_cast<int>(FDigits.size()); }

  bool operator==(const TBcd&) const = default;

private:
  void Normalize();
  bool FNegative = false;
  std::string FDigits = "0";
  int FScale = 0;
};

}  // namespace corvalis::db
