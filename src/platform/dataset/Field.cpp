/*
 * Reads and writes one column of a dataset's active record, converting between the value the
 * record holds and the type a caller asks for. A reading fetches the value from the dataset at
 * call time and hands it to a Read function for the wanted type, which switches on the alternative
 * held. Setters end in SetValue, which checks the read-only flag, converts with ConvertForStorage
 * and then assigns to the dataset's edit value. ConvertForStorage relies on the same Read
 * functions, so changing one of them alters both what can be read and what can be stored.
 */
#include "platform/dataset/Field.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "platform/dataset/DataSet.h"
#include "platform/text/AsciiText.h"

namespace corvalis::db {

namespace {

// Being noreturn, this helper and the next two can end a switch case or a failed check without a
// return or break after them.
[[noreturn]] void CannotConvert(const std::string& name, const char* kind) {
  throw EDatabaseError("Field \"" + name + "\" cannot be accessed as " + kind);
}

[[noreturn]] void InvalidText(const std::string& text, const std::string& name, const char* kind) {
  throw EDatabaseError("'" + text + "' is not a valid " + kind + " value for field \"" + name + "\"");
}

[[noreturn]] void OutOfRange(const std::string& name) {
  throw EDatabaseError("Value out of range for field \"" + name + "\"");
}

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 0.1 becomes "0.1". The longest such text has 24 characters, so 40 are enough and the error code
// needs no check.
std::string DoubleText(double value) {
  char buf[40];
  return std::string(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

// Returns -1 for a missing or non-digit character. Callers pass that on unchecked, because
// TryEncodeDate and TryEncodeTime refuse it as out of range. The bounds test comes first, so any
// position may be asked for.
int TwoDigits(std::string_view s, std::size_t pos) {
  if (pos + 2 > s.size() || s[pos] < '0' || s[pos] > '9' || s[pos + 1] < '0' || s[pos + 1] > '9') return -1;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss[.zzz]" (or with "T"), "hh:nn:ss[.zzz]".
bool TryParseDateTimeText(std::string_view s, TDateTime& result) {
  auto parseTime = [&](std::size_t pos, std::int64_t& ms) {
    const int h = TwoDigits(s, pos), n = TwoDigits(s, pos + 3), sec = TwoDigits(s, pos + 6);
    // The length test must precede the two separator tests, which index the text directly.
    if (s.size() < pos + 8 || s[pos + 2] != ':' || s[pos + 5] != ':') return false;
    int z = 0;
    std::size_t end = pos + 8;
    if (end < s.size()) {
      // A fraction must be a point and exactly three more characters: "12:34:56.789" has end 8 and
      // size 12, while "12:34:56.7" is refused rather than read as 7 or 700 milliseconds.
      if (s[end] != '.' || s.size() != end + 4) return false;
      const auto [ptr, ec] = std::from_chars(s.data() + end + 1, s.data() + s.size(), z);
      if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    }
    TDateTime t;
    if (!TDateTime::TryEncodeTime(h, n, sec, z, t)) return false;
    ms = t.MSecs();
    return true;
  };
  std::int64_t ms = 0;
  // A colon at index 2 marks a time without a date, since a date has a year character there. The
  // result is then a moment on day zero. On failure `result` is left untouched, here and below.
  if (s.size() >= 8 && s[2] == ':') {
    if (!parseTime(0, ms)) return false;
    result = TDateTime::FromMSecs(ms);
    return true;
  }
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  int year = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + 4, year);
  // from_chars stops quietly at the first non-digit, so the end pointer shows whether all four
  // characters belonged to the year.
  if (ec != std::errc() || ptr != s.data() + 4) return false;
  TDateTime date;
  if (!TDateTime::TryEncodeDate(year, TwoDigits(s, 5), TwoDigits(s, 8), date)) return false;
  if (s.size() > 10) {
    if ((s[10] != ' ' && s[10] != 'T') || !parseTime(11, ms)) return false;
  }
  // Without a time part ms is still 0, giving midnight. "1900-01-01 10:00:00" is two days after
  // day zero: 172800000 + 36000000 = 208800000.
  result = TDateTime::FromMSecs(date.MSecs() + ms);
  return true;
}

// The upper bound is the midnight after 9999-12-31 and is itself excluded, so the last millisecond
// of that day still passes. Day zero lies inside the range, so plain times of day pass too.
bool InValidYears(TDateTime value) {
  static const TDateTime first = TDateTime::EncodeDate(1, 1, 1);
  static const TDateTime afterLast = TDateTime::FromMSecs(TDateTime::EncodeDate(9999, 12, 31).MSecs() + kMSecsPerDay);
  return value >= first && value < afterLast;
}

// ---- conversions of a stored value to each kind; `name` names the field in messages ----

std::string ReadString(const TFieldValue& v, const std::string& name) {
  // The case numbers here and in the other Read functions are positions in TFieldValue, from 0 for
  // null to 10 for a nested dataset. Reordering or inserting alternatives there means renumbering
  // every switch.
  switch (v.index()) {
    case 0: return {};
    case 1: return std::get<std::string>(v);
    case 2: return std::to_string(std::get<std::int32_t>(v));
    case 3: return std::to_string(std::get<std::int64_t>(v));
    case 4: return std::get<bool>(v) ? "True" : "False";
    case 5: return DoubleText(std::get<double>(v));
    case 6: return TBcd::FromCurrency(std::get<TCurrency>(v)).ToString();
    case 7: return std::get<TBcd>(v).ToString();
    case 8: return std::get<TDateTime>(v).ToString();
    case 9: {
      // Bytes become text one for one, with no check or change of encoding; ReadBytes does the
      // reverse.
      const TBytes& bytes = std::get<TBytes>(v);
      return std::string(bytes.begin(), bytes.end());
    }
    default: CannotConvert(name, "String");
  }
}

std::int64_t ReadInt64(const TFieldValue& v, const std::string& name) {
  switch (v.index()) {
    case 0: return 0;
    case 1: {
      std::string_view text = std::get<std::string>(v);
      // from_chars accepts a minus but no plus, so one leading plus is dropped first. The error
      // message still quotes the whole original text.
      if (!text.empty() && text[0] == '+') text.remove_prefix(1);
      std::int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (text.empty() || text[0] == '+' || ec != std::errc() || ptr != text.data() + text.size())
        InvalidText(std::get<std::string>(v), name, "integer");
      return value;
    }
    case 2: return std::get<std::int32_t>(v);
    case 3: return std::get<std::int64_t>(v);
    case 4: return std::get<bool>(v) ? 1 : 0;
    case 5: {
      const double d = std::get<double>(v);
      // NaN differs from itself and so fails the first test; infinities fail the second. The upper
      // bound is exclusive because 2^63 is one more than the largest int64, which a double cannot
      // hold exactly.
      if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        CannotConvert(name, "Integer");
      return static_cast<std::int64_t>(d);
    }
    case 6: {
      const std::int64_t units = std::get<TCurrency>(v).Units;
      // Currency counts ten-thousandths, and a fraction is refused rather than rounded: 30000
      // units give 3, but 25000 units (2.5) leave 5000 and raise an error.
      if (units % 10000 != 0) CannotConvert(name, "Integer");
      return units / 10000;
    }
    case 7:
      if (auto value = std::get<TBcd>(v).ToInt64()) return *value;
      CannotConvert(name, "Integer");
    default: CannotConvert(name, "Integer");
  }
}

bool ReadBool(const TFieldValue& v, const std::string& name) {
  switch (v.index()) {
    case 0: return false;
    case 1: {
      const std::string& text = std::get<std::string>(v);
      // Text must be one of the two words in any letter case, which covers the "True" and "False"
      // that ReadString produces. Text such as "1" is refused, though a stored integer 1 reads as
      // true.
      if (text::SameTextAscii(text, "true")) return true;
      if (text::SameTextAscii(text, "false")) return false;
      InvalidText(text, name, "Boolean");
    }
    case 2: return std::get<std::int32_t>(v) != 0;
    case 3: return std::get<std::int64_t>(v) != 0;
    case 4: return std::get<bool>(v);
    default: CannotConvert(name, "Boolean");
  }
}

double ReadFloat(const TFieldValue& v, const std::string& name) {
  switch (v.index()) {
    case 0: return 0;
    case 1: {
      const std::string& text = std::get<std::string>(v);
      double value = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The whole text must be consumed, so "1.5 kg" is an error and not 1.5.
      if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        InvalidText(text, name, "floating point");
      return value;
    }
    case 2: return std::get<std::int32_t>(v);
    case 3: return static_cast<double>(std::get<std::int64_t>(v));
    case 5: return std::get<double>(v);
    case 6: return std::get<TCurrency>(v).ToDouble();
    case 7: return std::get<TBcd>(v).ToDouble();
    case 8: return std::get<TDateTime>(v).ToDouble();
    default: CannotConvert(name, "Float");
  }
}

TBcd ReadBcd(const TFieldValue& v, const std::string& name) {
  switch (v.index()) {
    case 0: return TBcd();
    case 1: {
      const std::string& text = std::get<std::string>(v);
      if (auto value = TBcd::TryParse(text)) return *value;
      InvalidText(text, name, "BCD");
    }
    case 2: return TBcd::FromInt64(std::get<std::int32_t>(v));
    case 3: return TBcd::FromInt64(std::get<std::int64_t>(v));
    case 5: {
      const double d = std::get<double>(v);
      // NaN and infinities have no decimal digits, so they are turned away before the conversion.
      if (!std::isfinite(d)) OutOfRange(name);
      return TBcd::FromDouble(d);
    }
    case 6: return TBcd::FromCurrency(std::get<TCurrency>(v));
    case 7: return std::get<TBcd>(v);
    default: CannotConvert(name, "BCD");
  }
}

TCurrency ReadCurrency(const TFieldValue& v, const std::string& name) {
  std::optional<TCurrency> value;
  switch (v.index()) {
    case 0: return TCurrency();
    case 5: value = TCurrency::FromDouble(std::get<double>(v)); break;
    case 6: return std::get<TCurrency>(v);
    case 1:
    case 2:
    case 3:
    // Text and integers take the decimal route through ReadBcd, avoiding binary rounding on the
    // way. Unparsable text is therefore reported as an invalid BCD value even when currency was
    // asked for.
    case 7: value = ReadBcd(v, name).ToCurrency(); break;
    default: CannotConvert(name, "Currency");
  }
  // An empty result means the number does not fit the currency type.
  if (!value) OutOfRange(name);
  return *value;
}

TDateTime ReadDateTime(const TFieldValue& v, const std::string& name) {
  switch (v.index()) {
    case 0: return TDateTime();
    case 1: {
      TDateTime value;
      if (!TryParseDateTimeText(std::get<std::string>(v), value))
        InvalidText(std::get<std::string>(v), name, "date and time");
      return value;
    }
    // EConvertError is translated here so that callers see EDatabaseError with the field's name.
    case 5: try { return TDateTime::FromDouble(std::get<double>(v));
      } catch (const EConvertError&) {
        OutOfRange(name);
      }
    case 8: return std::get<TDateTime>(v);
    default: CannotConvert(name, "DateTime");
  }
}

TBytes ReadBytes(const TFieldValue& v, const std::string& name) {
  switch (v.index()) {
    case 0: return {};
    case 1: {
      const std::string& text = std::get<std::string>(v);
      return TBytes(text.begin(), text.end());
    }
    case 9: return std::get<TBytes>(v);
    default: CannotConvert(name, "Bytes");
  }
}

// Both bounds are inclusive.
void CheckRange(std::int64_t value, std::int64_t low, std::int64_t high, const std::string& name) {
  if (value < low || value > high) OutOfRange(name);
}

}  // namespace

// FKind is computed from FDef, not from the moved-from parameter. This relies on FDef being
// declared before FKind in the class.
TField::TField(TDataSet& dataSet, int index, TFieldDef def)
    : FDataSet(dataSet), FIndex(index), FDef(std::move(def)), FKind(StorageKindOf(FDef.DataType)) {}

// The field keeps no value of its own; the result refers to storage behind the dataset, so it
// follows the active record from call to call.
const TFieldValue& TField::Value() const { return FDataSet.ActiveValue(FIndex); }

bool TField::IsNull() const { return Value().index() == 0; }

std::string TField::AsString() const { return ReadString(Value(), FDef.Name); }

// Reads at 64 bits and then narrows, so a large value raises an error instead of wrapping.
std::int32_t TField::AsInteger() const {
  const std::int64_t value = ReadInt64(Value(), FDef.Name);
  CheckRange(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), FDef.Name);
  return static_cast<std::int32_t>(value);
}

std::int64_t TField::AsLargeInt() const { return ReadInt64(Value(), FDef.Name); }
bool TField::AsBoolean() const { return ReadBool(Value(), FDef.Name); }
double TField::AsFloat() const { return ReadFloat(Value(), FDef.Name); }
TCurrency TField::AsCurrency() const { return ReadCurrency(Value(), FDef.Name); }
TBcd TField::AsBCD() const { return ReadBcd(Value(), FDef.Name); }
TDateTime TField::AsDateTime() const { return ReadDateTime(Value(), FDef.Name); }

TSQLTimeStamp TField::AsSQLTimeStamp() const {
  // Null gives a timestamp with all parts zero. Without this test it would come out as day zero,
  // 1899-12-30.
  if (IsNull()) return TSQLTimeStamp();
  return TSQLTimeStamp::FromDateTime(AsDateTime());
}

TBytes TField::AsBytes() const { return ReadBytes(Value(), FDef.Name); }

void TField::SaveToStream(std::ostream& stream) const {
  const TFieldValue& value = Value();
  // Stored bytes are written straight from the record, which spares a copy of a large blob. Other
  // values go through AsBytes: text yields its characters, null yields nothing, and numbers raise
  // an error.
  if (const auto* bytes = std::get_if<TBytes>(&value)) {
    stream.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  } else {
    const TBytes copy = AsBytes();
    stream.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
  }
  if (!stream) throw EDatabaseError("Cannot write the content of field \"" + FDef.Name + "\"");
}

TDataSet* TField::NestedDataSet() const {
  if (const auto* nested = std::get_if<std::shared_ptr<TDataSet>>(&Value())) return nested->get();
  return nullptr;
}

void TField::SetValue(TFieldValue value) {
  if (FDef.ReadOnly) throw EDatabaseError("Field \"" + FDef.Name + "\" cannot be modified");
  // Conversion finishes before EditValue is called, so a value that cannot be converted leaves the
  // record as it was.
  TFieldValue converted = ConvertForStorage(FDef, std::move(value));
  FDataSet.EditValue(FIndex) = std::move(converted);
}

void TField::Clear() { SetValue(std::monostate()); }
void TField::SetAsString(const std::string& value) { SetValue(value); }
// The argument's type selects the TFieldValue alternative, and SetValue converts from there.
// SetAsInteger(300) on an ftByte field reaches the 0..255 check and raises an error.
void TField::SetAsInteger(std::int32_t value) { SetValue(value); }
void TField::SetAsLargeInt(std::int64_t value) { SetValue(value); }
void TField::SetAsBoolean(bool value) { SetValue(value); }
void TField::SetAsFloat(double value) { SetValue(value); }
void TField::SetAsCurrency(TCurrency value) { SetValue(value); }
void TField::SetAsBCD(const TBcd& value) { SetValue(value); }
void TField::SetAsDateTime(TDateTime value) { SetValue(value); }
void TField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  try {
    SetValue(value.ToDateTime());
  } catch (const EConvertError&) {
    throw EDatabaseError("Invalid SQL timestamp for field \"" + FDef.Name + "\"");
  }
}
void TField::SetAsBytes(TBytes value) { SetValue(std::move(value)); }

void TField::LoadFromStream(std::istream& stream) {
  // The extra parentheses keep this a variable definition; without them it would declare a
  // function. An empty stream stores empty bytes, which is not null.
  TBytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) throw EDatabaseError("Cannot read the content for field \"" + FDef.Name + "\"");
  SetValue(std::move(bytes));
}

// True is a promise that conversion would change nothing; false only means that ConvertForStorage
// has to be run. An int32 for ftInteger, for example, gets false although it would come back the
// same. Types with a narrower range or a trimmed value, such as ftLongWord, ftSingle and ftDate,
// get false as well.
bool TField::IsStoredFor(const TFieldDef& def, const TFieldValue& value) {
  const TStorageKind kind = StorageKindOf(def.DataType);
  if (value.index() == 0) return kind != TStorageKind::DataSet;  // null stays null
  switch (kind) {
    case TStorageKind::String: return std::holds_alternative<std::string>(value);
    case TStorageKind::Int64: return def.DataType == ftLargeint && std::holds_alternative<std::int64_t>(value);
    case TStorageKind::Boolean: return std::holds_alternative<bool>(value);
    case TStorageKind::Float: return def.DataType != ftSingle && std::holds_alternative<double>(value);
    case TStorageKind::Currency: return std::holds_alternative<TCurrency>(value);
    case TStorageKind::Bcd: return std::holds_alternative<TBcd>(value);
    case TStorageKind::DateTime: {
      const auto* moment = std::get_if<TDateTime>(&value);
      return moment && def.DataType != ftDate && def.DataType != ftTime && InValidYears(*moment);
    }
    default: return false;
  }
}

TFieldValue TField::ConvertForStorage(const TFieldDef& def, TFieldValue value) {
  // Null passes for every type, which is what lets Clear work on any field that is not read-only.
  if (value.index() == 0) return value;
  const std::string& name = def.Name;
  switch (StorageKindOf(def.DataType)) {
    case TStorageKind::Generic: return value;
    case TStorageKind::String:
      if (std::holds_alternative<std::string>(value)) return value;  // already text: no copy
      return ReadString(value, name);
    case TStorageKind::Int32: {
      const std::int64_t v = ReadInt64(value, name);
      // Types sharing int32 storage differ in range, so the limits come from the declared type.
      // The default serves ftInteger and ftAutoInc.
      switch (def.DataType) {
        case ftSmallint: CheckRange(v, -32768, 32767, name); break;
        case ftShortint: CheckRange(v, -128, 127, name); break;
        case ftByte: CheckRange(v, 0, 255, name); break;
        case ftWord: CheckRange(v, 0, 65535, name); break;
        default:
          CheckRange(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), name);
      }
      return static_cast<std::int32_t>(v);
    }
    case TStorageKind::Int64: {
      const std::int64_t v = ReadInt64(value, name);
      if (def.DataType == ftLongWord) CheckRange(v, 0, 4294967295LL, name);
      return v;
    }
    case TStorageKind::Boolean: return ReadBool(value, name);
    case TStorageKind::Float: {
      double v = ReadFloat(value, name);
      if (def.DataType == ftSingle) {
        const float f = static_cast<float>(v);
        // A finite double too large for a float, such as 1e39, turns infinite in the cast and is
        // refused; a value that was already infinite is kept. Otherwise the rounded float is
        // stored, so 0.1 becomes about 0.100000001.
        if (std::isinf(f) && std::isfinite(v)) OutOfRange(name);
        v = f;
      }
      return v;
    }
    case TStorageKind::Currency: return ReadCurrency(value, name);
    case TStorageKind::Bcd: return ReadBcd(value, name);
    case TStorageKind::DateTime: {
      TDateTime v = ReadDateTime(value, name);
      // The range test must come before the trimming, because TimeOf would move an invalid moment
      // to day zero and hide it. For 2024-03-05 14:30, ftDate keeps 2024-03-05 00:00 and ftTime
      // keeps 1899-12-30 14:30.
      if (!InValidYears(v)) OutOfRange(name);
      if (def.DataType == ftDate) v = v.DateOf();
      if (def.DataType == ftTime) v = v.TimeOf();
      return v;
    }
    case TStorageKind::Bytes: return ReadBytes(value, name);
    case TStorageKind::DataSet:
      if (std::holds_alternative<std::shared_ptr<TDataSet>>(value)) return value;
      CannotConvert(name, "DataSet");
  }
  return value;
}

}  // namespace corvalis::db
