/*
 * Turns time points into HTTP date text and back, to the second and in GMT. Reading tries three
 * date layouts in turn, each with its own cursor over the same trimmed text, and the fields they
 * collect meet in one range check that yields a time point or nothing. Writing splits the time
 * into calendar day and clock and appends the fields by hand. The current date is cached per
 * thread, so its text is rebuilt only when the second changes.
 */
#include "platform/http/HttpDate.h"

#include <algorithm>
#include <array>

#include "platform/text/AsciiText.h"

namespace corvalis::http {

namespace {

using namespace std::chrono;

// Sunday comes first because FormatHttpDate indexes this table with weekday::c_encoding(), where
// Sunday is 0.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexes run from 0 while chrono months run from 1, hence the + 1 in the parsers and the - 1 in
// FormatHttpDate.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A tiny cursor over the text; every Take* fails without consuming on a mismatch.
class TScanner {
public:
  explicit TScanner(std::string_view text) : FText(text) {}

  bool AtEnd() const { return FPos == FText.size(); }

  bool Take(std::string_view literal) {
    // FPos never passes the end, so substr cannot throw; near the end it yields a shorter piece,
    // which simply fails to match.
    if (FText.substr(FPos, literal.size()) != literal) return false;
    FPos += literal.size();
    return true;
  }

  // Exactly `count` digits.
  bool TakeDigits(int count, int& value) {
    if (FPos + count > FText.size()) return false;
    int result = 0;
    for (int i = 0; i < count; ++i) {
      const char c = FText[FPos + i];
      if (c < '0' || c > '9') return false;
      result = result * 10 + (c - '0');
    }
    FPos += count;
    // Written only after all digits have passed, so a failed call leaves the caller's value alone.
    value = result;
    return true;
  }

  // The first match wins, which is enough while no name in a table is the beginning of another.
  // Case must match exactly.
  template <std::size_t N>
  bool TakeName(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Take(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // "hh:mm:ss"
  bool TakeTime(int& hour, int& minute, int& second) {
    return TakeDigits(2, hour) && Take(":") && TakeDigits(2, minute) && Take(":") && TakeDigits(2, second);
  }

private:
  std::string_view FText;
  std::size_t FPos = 0;
};

std::optional<system_clock::time_point> MakeTime(int year, int month, int day, int hour, int minute, int second) {
  // The scanner checks only the digit count, so ok() is what turns away a day such as 31 Feb or
  // 00.
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // A leap second (60) is allowed by the grammar; it folds into the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // Plain addition does the folding: 23:59:60 becomes 00:00:00 of the next day.
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

std::optional<system_clock::time_point> ParseImfFixdate(std::string_view text) {
  TScanner in(text);
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // "Sunday, ..." gets past the day name here as "Sun" and then fails at ", ", leaving it to
  // ParseRfc850.
  if (in.TakeName(kShortDays, weekday) && in.Take(", ") && in.TakeDigits(2, day) && in.Take(" ") &&
      in.TakeName(kMonths, month) && in.Take(" ") && in.TakeDigits(4, year) && in.Take(" ") &&
      in.TakeTime(hour, minute, second) && in.Take(" GMT") && in.AtEnd())
    return MakeTime(year, month + 1, day, hour, minute, second);
  return std::nullopt;
}

std::optional<system_clock::time_point> ParseRfc850(std::string_view text) {
  TScanner in(text);
  int weekday = 0, day = 0, month = 0, shortYear = 0, hour = 0, minute = 0, second = 0;
  if (!(in.TakeName(kLongDays, weekday) && in.Take(", ") && in.TakeDigits(2, day) && in.Take("-") &&
        in.TakeName(kMonths, month) && in.Take("-") && in.TakeDigits(2, shortYear) && in.Take(" ") &&
        in.TakeTime(hour, minute, second) && in.Take(" GMT") && in.AtEnd()))
    return std::nullopt;
  const int thisYear = static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
  // Starts in the current century and steps back if that lies more than 50 years ahead: in 2025,
  // "94" gives 2094, then 1994, while "75" stays 2075.
  int year = thisYear - thisYear % 100 + shortYear;
  if (year > thisYear + 50) year -= 100;
  return MakeTime(year, month + 1, day, hour, minute, second);
}

std::optional<system_clock::time_point> ParseAsctime(std::string_view text) {
  TScanner in(text);
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!(in.TakeName(kShortDays, weekday) && in.Take(" ") && in.TakeName(kMonths, month) && in.Take(" ")))
    return std::nullopt;
  // The day is two digits or a blank and one digit.
  if (!(in.TakeDigits(2, day) || (in.Take(" ") && in.TakeDigits(1, day)))) return std::nullopt;
  if (in.Take(" ") && in.TakeTime(hour, minute, second) && in.Take(" ") && in.TakeDigits(4, year) && in.AtEnd())
    return MakeTime(year, month + 1, day, hour, minute, second);
  return std::nullopt;
}

}  // namespace

std::string FormatHttpDate(system_clock::time_point time) {
  // Written by hand: this runs for every file reply, and snprintf costs more than the rest.
  const auto secs = floor<seconds>(time);
  // floor rounds towards the past, so the clock part stays within 0 to 24 hours even before 1970;
  // truncation would make it negative there.
  const auto dayStart = floor<days>(secs);
  const year_month_day date{dayStart};
  const hh_mm_ss clock{secs - dayStart};
  auto twoDigits = [](std::string& out, long value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
  };
  std::string out;
  // The text is always 29 characters, as in "Sun, 06 Nov 1994 08:49:37 GMT".
  out.reserve(29);
  out += kShortDays[std::chrono::weekday{dayStart}.c_encoding()];
  out += ", ";
  twoDigits(out, static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonths[static_cast<unsigned>(date.month()) - 1];
  out += ' ';
  // Years outside 0..9999 cannot be written in this form; clamped so the text stays well formed.
  const long year = std::clamp<long>(static_cast<int>(date.year()), 0, 9999);
  twoDigits(out, year / 100 % 100);
  twoDigits(out, year % 100);
  out += ' ';
  twoDigits(out, clock.hours().count());
  out += ':';
  twoDigits(out, clock.minutes().count());
  out += ':';
  twoDigits(out, clock.seconds().count());
  out += " GMT";
  return out;
}

// The view points into this thread's cached string: a later call on the same thread may overwrite
// it, and it ends with the thread. Copy it to keep it longer or pass it on.
std::string_view HttpDateNow() {
  thread_local seconds formattedSecond{-1};
  thread_local std::string formatted;
  const auto now = system_clock::now();
  const auto second = floor<seconds>(now).time_since_epoch();
  if (second != formattedSecond) {
    formatted = FormatHttpDate(now);
    // Set after the text, so if formatting throws, the next call tries again.
    formattedSecond = second;
  }
  return formatted;
}

std::optional<system_clock::time_point> ParseHttpDate(std::string_view text) {
  text = text::Trim(text);
  if (auto time = ParseImfFixdate(text)) return time;
  if (auto time = ParseRfc850(text)) return time;
  return ParseAsctime(text);
}

}  // namespace corvalis::http
