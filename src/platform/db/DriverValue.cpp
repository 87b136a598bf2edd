/*
 * Turns what a driver returned into the value a declared field stores. ToDeclaredValue passes
 * nulls and string fields through, reads date-time text and one-letter booleans itself, and leaves
 * everything else to TField::ConvertForStorage. Date-time text first meets a fixed-position reader
 * for the common 19-character form, and only text of another shape goes through the slower
 * step-by-step parser.
 */
#include "platform/db/DriverValue.h"

#include <charconv>

namespace corvalis::db {
namespace {

// Reads exactly count digits from pos, checking the length first so callers may pass a position
// near the end. On failure value may hold a partial number.
bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Accepts nothing, "Z", "+03", "+0300" or "+03:00". Only the form is checked, as the offset is
// discarded.
bool ZoneSuffix(std::string_view s) {
  if (s.empty()) return true;
  if (s == "Z") return true;
  if (s[0] != '+' && s[0] != '-') return false;
  int v = 0;
  if (s.size() == 3) return Digits(s, 1, 2, v);
  if (s.size() == 5) return Digits(s, 1, 4, v);
  if (s.size() == 6) return s[3] == ':' && Digits(s, 1, 2, v) && Digits(s, 4, 2, v);
  return false;
}

// "YYYY-MM-DD HH:MM:SS" (or with "T"), the form most drivers give, read at its fixed places:
// the parts when the text has exactly that form, false otherwise (the general reading decides).
bool PlainDateTimeParts(std::string_view s, int (&parts)[6]) {
  // The length test comes first, which makes every fixed index below valid.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
    return false;
  const auto digit = [&s](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(s[i])) - unsigned{'0'};
  };
  const unsigned y0 = digit(0), y1 = digit(1), y2 = digit(2), y3 = digit(3), m0 = digit(5), m1 = digit(6);
  const unsigned d0 = digit(8), d1 = digit(9), h0 = digit(11), h1 = digit(12), n0 = digit(14), n1 = digit(15);
  const unsigned s0 = digit(17), s1 = digit(18);
  // A byte below '0' wraps around, so "> 9" catches everything that is not a digit.
  if ((y0 > 9) | (y1 > 9) | (y2 > 9) | (y3 > 9) | (m0 > 9) | (m1 > 9) | (d0 > 9) | (d1 > 9) | (h0 > 9) | (h1 > 9) |
      (n0 > 9) | (n1 > 9) | (s0 > 9) | (s1 > 9))
    return false;
  parts[0] = static_cast<int>(((y0 * 10 + y1) * 10 + y2) * 10 + y3);
  parts[1] = static_cast<int>(m0 * 10 + m1);
  parts[2] = static_cast<int>(d0 * 10 + d1);
  parts[3] = static_cast<int>(h0 * 10 + h1);
  parts[4] = static_cast<int>(n0 * 10 + n1);
  parts[5] = static_cast<int>(s0 * 10 + s1);
  return true;
}

}  // namespace

bool TryParseDatabaseDateTime(std::string_view s, TDateTime& result) {
  if (int parts[6]; PlainDateTimeParts(s, parts)) {
    TDateTime date, time;
    // The fast reader checks digits only, so month 13 is refused here. The general parser would
    // read the same parts, so there is no point in trying it.
    if (!TDateTime::TryEncodeDate(parts[0], parts[1], parts[2], date) ||
        !TDateTime::TryEncodeTime(parts[3], parts[4], parts[5], 0, time))
      return false;
    result = TDateTime::FromMSecs(date.MSecs() + time.MSecs());
    return true;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  // The size test stands before s[4] and s[7], so short text never gets indexed past its end.
  if (!Digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 5, 2, month) ||
      !Digits(s, 8, 2, day))
    return false;
  std::size_t at = 10;
  if (at < s.size() && (s[at] == ' ' || s[at] == 'T')) {
    if (!Digits(s, at + 1, 2, hour) || at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, minute))
      return false;
    // Steps over the separator and "HH:MM", from 10 to 16, where seconds, a zone or the end may
    // follow.
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!Digits(s, at + 1, 2, second)) return false;
      at += 3;
      if (at < s.size() && s[at] == '.') {
        ++at;
        // The weight falls 100, 10, 1, then 0: ".5" gives 500 and ".1239" gives 123, the last
        // digit adding nothing.
        int place = 100;
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
          msec += (s[at] - '0') * place;
          place /= 10;
          ++at;
        }
        if (at == start) return false;
      }
    }
  }
  // Whatever is left must be a zone, so trailing text fails the whole parse.
  if (!ZoneSuffix(s.substr(at))) return false;
  TDateTime date, time;
  if (!TDateTime::TryEncodeDate(year, month, day, date) || !TDateTime::TryEncodeTime(hour, minute, second, msec, time))
    return false;
  result = TDateTime::FromMSecs(date.MSecs() + time.MSecs());
  return true;
}

TFieldValue ToDeclaredValue(const TFieldDef& def, TFieldValue&& raw) {
  if (std::holds_alternative<std::monostate>(raw)) return std::monostate();
  if (const auto* text = std::get_if<std::string>(&raw)) {
    switch (StorageKindOf(def.DataType)) {
      case TStorageKind::String: return std::move(raw);
      case TStorageKind::DateTime: {
        TDateTime value;
        if (TryParseDatabaseDateTime(*text, value)) {
          TFieldValue moment = value;
          if (TField::IsStoredFor(def, moment)) return moment;
          return TField::ConvertForStorage(def, std::move(moment));
        }
        break;  // times of day and the like: the field's own reading
      }
      case TStorageKind::Boolean:
        if (*text == "t" || *text == "f") return *text == "t";  // PostgreSQL's text form
        break;
      default: break;
    }
  }
  // Text that no case recognised arrives here intact, because the switch moves raw only where it
  // returns.
  return TField::ConvertForStorage(def, std::move(raw));
}

}  // namespace corvalis::db
