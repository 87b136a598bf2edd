#pragma once
// Date-time values of the dataset layer.
//
// TDateTime counts milliseconds from 1899-12-30 00:00:00.000, the desktop platform's day zero,
// so a time of day alone is a moment on that day. Whole milliseconds keep readings exact:
// formatting drops fractions instead of inheriting the rounding errors of a day fraction.
// Valid moments lie in the years 1 to 9999.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvalis::db {

// A text or number that does not denote a valid value.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t kMSecsPerDay = 86'400'000;

class TDateTime {
public:
  constexpr TDateTime() = default;
  static constexpr TDateTime FromMSecs(std::int64_t msecs) { return TDateTime(msecs); }

  // EConvertError when the parts name no valid date or time (hour 0..23, minute and second
  // 0..59, millisecond 0..999, year 1..9999).
  static TDateTime EncodeDate(int year, int month, int day);
  static TDateTime EncodeTime(int hour, int minute, int second, int msec);
  static TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
  static bool TryEncodeDate(int year, int month, int day, TDateTime& result);
  static bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);

  void DecodeDate(int& year, int& month, int& day) const;
  void DecodeTime(int& hour, int& minute, int& second, int& msec) const;

  std::int64_t MSecs() const { return FMSecs; }
  TDateTime DateOf() const;  // midnight of the same day
  TDateTime TimeOf() const;  // the time of day on day zero

  // The desktop platform's floating form: days since day zero, the fraction the time of day
  // (for days before day zero the fraction still counts forward from midnight).
  double ToDouble() const;
  static TDateTime FromDouble(double value);

  // "yyyy-mm-dd hh:nn:ss" plus ".zzz" when there are milliseconds.
  std::string ToString() const;

  auto operator<=>(const TDateTime&) const = default;

private:
  constexpr explicit TDateTime(std::int64_t msecs) : FMSecs(msecs) {}
  std::int64_t FMSecs = 0;
};

// The broken-down form; Fractions are milliseconds.
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  std::uint32_t Fractions = 0;

  static TSQLTimeStamp FromDateTime(const TDateTime& value);
  // EConvertError when the parts make no valid moment.
  TDateTime ToDateTime() const;
  bool operator==(const TSQLTimeStamp&) const = default;
};

}  // namespace corvalis::db
