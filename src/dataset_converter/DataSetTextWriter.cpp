#include "dataset_converter/DataSetTextWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dataset_converter/ConverterUtils.h"
#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/DataSetConverterException.h"
#include "platform/json/JSONWriter.h"
#include "platform/json/NumberText.h"

namespace corvalis::dataset_converter {

using namespace corvalis::db;

namespace {

// The first record's buffer; it grows to the longest record.
constexpr std::size_t kInitialRecordRoom = 1024;
// Room for a member's value that is not a string literal of a field's text.
constexpr std::size_t kScalarRoom = 32;
static_assert(kScalarRoom >= json::kMaxNumberText && kScalarRoom >= 21);  // numbers, "null", quoted date-times

char* PutInt(char* p, std::int64_t value) { return p + json::FormatInt64(value, p); }

// A non-finite double has no JSON text: null, as the writer puts it for such a number.
char* PutFloat(char* p, double value) {
  const std::size_t length = json::FormatFloat(value, p);
  if (std::isfinite(value) || json::IsIntegerText(std::string_view(p, length))) return p + length;
  std::memcpy(p, "null", 4);
  return p + 4;
}

// Decimals of up to 15 significant digits whose leading digit lies between the 1e-5 and the
// 1e14 place: the text FormatFloat gives for the decimal's nearest double is then the decimal's
// own plain text (15 digits survive the trip through a double, and that is the range FormatFloat
// writes without an exponent), so it is written straight from the digits. nullptr for others.
char* PutShortDecimal(char* p, const TBcd& value) {
  const std::string& digits = value.Digits();
  const int count = static_cast<int>(digits.size());
  const int scale = value.Scale();
  const int leading = count - 1 - scale;  // the power of ten of the leading digit
  if (count == 0 || count > 15 || leading < -5 || leading > 14) return nullptr;
  // Only the minimal form (no leading or trailing zeros, unsigned zero) reads the same.
  if ((digits[0] == '0' && count > 1) || (scale > 0 && digits.back() == '0')) return nullptr;
  if (value.IsNegative() && digits == "0") return nullptr;
  if (value.IsNegative()) *p++ = '-';
  if (scale == 0) {
    std::memcpy(p, digits.data(), digits.size());
    return p + count;
  }
  if (count > scale) {
    std::memcpy(p, digits.data(), static_cast<std::size_t>(count - scale));
    p += count - scale;
    *p++ = '.';
    std::memcpy(p, digits.data() + (count - scale), static_cast<std::size_t>(scale));
    return p + scale;
  }
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', static_cast<std::size_t>(scale - count));
  p += scale - count;
  std::memcpy(p, digits.data(), digits.size());
  return p + count;
}

void PutTwoDigits(char* p, int value) {
  p[0] = static_cast<char>('0' + value / 10);
  p[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

TDataSetTextWriter::TDataSetTextWriter(const TDataSet& dataSet)
    : TDataSetTextWriter(dataSet, json::ProcessFormatSettings()) {}

TDataSetTextWriter::TDataSetTextWriter(const TDataSet& dataSet, json::TFormatSettings settings)
    : FSettings(std::move(settings)) {
  FNames.reserve(static_cast<std::size_t>(dataSet.FieldCount()));
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    FNames.push_back(MemberName(dataSet.Fields(i).FieldName(), FSettings));
    std::string prefix;
    json::AppendJSONString(prefix, FNames.back());
    prefix.push_back(':');
    FPrefixAt.push_back(FPrefixText.size());
    FPrefixLength.push_back(prefix.size());
    FPrefixText.insert(FPrefixText.end(), prefix.begin(), prefix.end());
    FPrefixText.resize((FPrefixText.size() + kPrefixBlock - 1) / kPrefixBlock * kPrefixBlock);
  }
}

void TDataSetTextWriter::Grow(std::size_t size) {
  const std::size_t capacity = std::max({kInitialRecordRoom, 2 * FCapacity, FLength + size});
  auto text = std::make_unique<char[]>(capacity);
  if (FLength > 0) std::memcpy(text.get(), FText.get(), FLength);
  FText = std::move(text);
  FCapacity = capacity;
}

void TDataSetTextWriter::Advance(char* end) { FLength = static_cast<std::size_t>(end - FText.get()); }

void TDataSetTextWriter::PutString(std::string_view text) {
  char* start = Room(json::JSONStringRoom(text.size()));
  FLength += static_cast<std::size_t>(json::WriteJSONString(start, text) - start);
}

void TDataSetTextWriter::PutDateTime(TDateTime value) {
  // The day and the time of day as DateOf and DecodeTime take them (days before day zero too).
  std::int64_t day = value.MSecs() / kMSecsPerDay;
  if (value.MSecs() % kMSecsPerDay < 0) --day;
  const std::int64_t midnight = day * kMSecsPerDay;
  TDayText& slot = FDayTexts[static_cast<std::uint64_t>(day) % kDayTextSlots];
  if (slot.Midnight != midnight) {
    char text[19];
    std::memcpy(slot.Text, FormatJSONDateTime(TDateTime::FromMSecs(midnight), text).data(), sizeof slot.Text);
    slot.Midnight = midnight;
  }
  const std::int64_t timeOfDay = value.MSecs() - midnight;
  if (timeOfDay != FTimeOfDay) {
    int hour, minute, second, msec;
    value.DecodeTime(hour, minute, second, msec);
    PutTwoDigits(FTimeText, hour);
    FTimeText[2] = ':';
    PutTwoDigits(FTimeText + 3, minute);
    FTimeText[5] = ':';
    PutTwoDigits(FTimeText + 6, second);
    FTimeOfDay = timeOfDay;
  }
  // FormatJSONDateTime's form: the day's text, ' ', then hh:nn:ss.
  char* p = Room(21);
  p[0] = '"';
  std::memcpy(p + 1, slot.Text, sizeof slot.Text);
  p[11] = ' ';
  std::memcpy(p + 12, FTimeText, sizeof FTimeText);
  p[20] = '"';
  FLength += 21;
}

void TDataSetTextWriter::AppendRecord(std::string& out, const TDataSet& dataSet) {
  FLength = 0;
  Put("{");
  bool first = true;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const auto index = static_cast<std::size_t>(i);
    const TField& field = dataSet.Fields(i);
    const std::size_t start = FLength;
    if (FNames[index].empty()) {
      // No member, but the value is still read: its errors are the converter's errors too.
      PutValue(field, FNames[index]);
      FLength = start;
      continue;
    }
    if (!first) Put(",");
    PutPrefix(index);
    if (PutValue(field, FNames[index])) first = false;
    else FLength = start;
  }
  Put("}");
  // The reply doubles its capacity as appending it in small pieces would: were a record's size
  // the base of the series, a 3.7 MB reply could end in 6 MB of room, all of it copied into.
  if (out.capacity() - out.size() < FLength) {
    std::size_t capacity = std::max<std::size_t>(out.capacity(), 1);
    while (capacity - out.size() < FLength) capacity *= 2;
    out.reserve(capacity);
  }
  out.append(FText.get(), FLength);
}

void TDataSetTextWriter::AppendAllRecords(std::string& out, TDataSet& dataSet) {
  if (dataSet.IsEmpty()) {
    out.append("null");
    return;
  }
  out.push_back('[');
  bool first = true;
  ForEachRecord(dataSet, [&] {
    if (!first) out.push_back(',');
    first = false;
    AppendRecord(out, dataSet);
  });
  out.push_back(']');
}

bool TDataSetTextWriter::PutValue(const TField& field, const std::string& name) {
  const TFieldValue& value = field.Value();
  switch (field.DataType()) {
    case ftString:
    case ftMemo:
    case ftWideString:
    case ftWideMemo:
      if (const auto* text = std::get_if<std::string>(&value)) PutString(*text);
      else PutString(field.AsWideString());
      return true;
    case ftSmallint:
    case ftInteger:
    case ftShortint: {
      const std::int32_t number = field.AsInteger();
      Advance(PutInt(Room(kScalarRoom), number));
      return true;
    }
    case ftLargeint: {
      const std::int64_t number = field.AsLargeInt();
      Advance(PutInt(Room(kScalarRoom), number));
      return true;
    }
    case ftFloat:
    case ftSingle: {
      const double number = field.AsFloat();
      Advance(PutFloat(Room(kScalarRoom), number));
      return true;
    }
    case ftBoolean:
      if (BooleanFieldHint(field) == TBooleanHint::Integer) {
        const std::int32_t number = field.AsInteger();
        Advance(PutInt(Room(kScalarRoom), number));
      } else {
        Put(field.AsBoolean() ? "true" : "false");
      }
      return true;
    case ftCurrency:
      if (value.index() == 0) Put("null");
      else PutString(FormatCurrency(field.AsCurrency(), FSettings.DecimalSeparator));
      return true;
    case ftBCD:
    case ftFMTBcd: {
      if (value.index() == 0) {
        Put("null");
        return true;
      }
      const auto* stored = std::get_if<TBcd>(&value);
      char* p = Room(kScalarRoom);
      char* end = stored ? PutShortDecimal(p, *stored) : nullptr;
      if (!end) {
        const double number = stored ? stored->ToDouble() : field.AsBCD().ToDouble();
        end = PutFloat(p, number);
      }
      Advance(end);
      return true;
    }
    case ftDate:
      if (value.index() == 0) Put("null");
      else PutString(FormatJSONDate(field.AsDateTime()));
      return true;
    case ftDateTime:
      if (value.index() == 0) Put("null");
      else if (const auto* moment = std::get_if<TDateTime>(&value)) PutDateTime(*moment);
      else PutDateTime(field.AsDateTime());
      return true;
    case ftTime:
    case ftTimeStamp:
      if (value.index() == 0) Put("null");
      else PutString(FormatTime(field.AsSQLTimeStamp().ToDateTime(), FSettings.TimeSeparator));
      return true;
    case ftBlob:
    case ftGraphic:
    case ftStream: {
      Put("[");
      if (value.index() != 0) {
        const TBytes bytes = field.AsBytes();
        // Three digits and a comma at most per byte.
        char* p = Room(4 * bytes.size() + kScalarRoom);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) *p++ = ',';
          p = PutInt(p, bytes[i]);
        }
        Advance(p);
      }
      Put("]");
      return true;
    }
    case ftDataSet: {
      // Rare and small: the converter builds the nested value.
      const TDataSetConverter converter(FSettings);
      std::unique_ptr<json::TJSONValue> nested;
      switch (NestedFieldHint(field)) {
        case TNestedHint::JSONObject: nested = converter.WriteRecord(field.NestedDataSet()); break;
        case TNestedHint::JSONArray: nested = converter.WriteAllRecords(field.NestedDataSet()); break;
        case TNestedHint::Unknown: break;
      }
      if (!nested) return false;
      std::string text;
      json::AppendJSON(text, *nested);
      Put(text);
      return true;
    }
    default: throw EDataSetConverterException("Cannot find type for field \"" + name + "\"");
  }
}

}  // namespace corvalis::dataset_converter
