/*
 * Converts between calendar parts, a day-count double and one signed count of milliseconds from
 * 1899-12-30, which is what the date-time class holds. The Try encoders check ranges and return
 * false; the encoders built on them raise EConvertError instead. Decoding splits the count with a
 * floor division, so a moment before day zero still has a time of day counted forward from
 * midnight.
 */
#include "platform/dataset/DateTime.h"

#include <cmath>
#include <cstdio>

namespace corvalis::db {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end, where it shifts no later month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month in a March-based year: March is month 0 and gives 2 / 5 = 0, April gives
  // 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking the leap days out first leaves years of 365 days: day 1460, the leap day that ends the
  // first four years, gives 1459 / 365 = 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

constexpr std::int64_t kDayZero = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must already be 1 to 12; TryEncodeDate tests it before
  // calling.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Rounds down where plain division cuts toward zero: -1 ms falls in day -1, not day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool TDateTime::TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  result = TDateTime((DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDayZero) *
                     kMSecsPerDay);
  return true;
}

bool TDateTime::TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  result = TDateTime(((hour * 60LL + minute) * 60 + second) * 1000 + msec);
  return true;
}

TDateTime TDateTime::EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

TDateTime TDateTime::EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, msec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

TDateTime TDateTime::EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  return TDateTime(EncodeDate(year, month, day).FMSecs + EncodeTime(hour, minute, second, msec).FMSecs);
}

void TDateTime::DecodeDate(int& year, int& month, int& day) const {
  CivilFromDays(FloorDiv(FMSecs, kMSecsPerDay) + kDayZero, year, month, day);
}

void TDateTime::DecodeTime(int& hour, int& minute, int& second, int& msec) const {
  const std::int64_t ms = FMSecs - FloorDiv(FMSecs, kMSecsPerDay) * kMSecsPerDay;
  hour = static_cast<int>(ms / 3'600'000);
  minute = static_cast<int>(ms / 60'000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

TDateTime TDateTime::DateOf() const { return TDateTime(FloorDiv(FMSecs, kMSecsPerDay) * kMSecsPerDay); }

TDateTime TDateTime::TimeOf() const { return TDateTime(FMSecs - DateOf().FMSecs); }

double TDateTime::ToDouble() const {
  const std::int64_t days = FloorDiv(FMSecs, kMSecsPerDay);
  const double fraction = static_cast<double>(FMSecs - days * kMSecsPerDay) / kMSecsPerDay;
  // Before day zero the whole part is negative while the fraction still counts forward from
  // midnight: 06:00 on 1899-12-29 has days = -1 and becomes -1.25, not -0.75.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

TDateTime TDateTime::FromDouble(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 3e6) throw EConvertError("Invalid floating point date-time");
  const double days = std::trunc(value);
  const std::int64_t msOfDay = std::llround(std::fabs(value - days) * kMSecsPerDay);
  return TDateTime(static_cast<std::int64_t>(days) * kMSecsPerDay + msOfDay);
}

std::string TDateTime::ToString() const {
  int y, m, d, h, n, s, z;
  DecodeDate(y, m, d);
  DecodeTime(h, n, s, z);
  char buf[40];
  int len = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
  if (z != 0) len += std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ".%03d", z);
  return std::string(buf, static_cast<std::size_t>(len));
}

TSQLTimeStamp TSQLTimeStamp::FromDateTime(const TDateTime& value) {
  int y, m, d, h, n, s, z;
  value.DecodeDate(y, m, d);
  value.DecodeTime(h, n, s, z);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(y);
  ts.Month = static_cast<std::uint16_t>(m);
  ts.Day = static_cast<std::uint16_t>(d);
  ts.Hour = static_cast<std::uint16_t>(h);
  ts.Minute = static_cast<std::uint16_t>(n);
  ts.Second = static_cast<std::uint16_t>(s);
  ts.Fractions = static_cast<std::uint32_t>(z);
  return ts;
}

TDateTime TSQLTimeStamp::ToDateTime() const {
  // Fractions counts milliseconds. The test comes before the cast to int, which could turn a large
  // unsigned value negative; the encoders check the other parts.
  if (Fractions > 999) throw EConvertError("Invalid SQL timestamp");
  return TDateTime::EncodeDateTime(Year, Month, Day, Hour, Minute, Second, static_cast<int>(Fractions));
}

}  // namespace corvalis::db
