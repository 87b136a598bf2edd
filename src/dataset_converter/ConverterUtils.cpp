/*
 * Converts names, dates, times, currency and booleans to the forms used in JSON, and reads dates
 * and times back from text. Date-times share one fixed layout: a single function writes its 19
 * characters, the date form cuts off the first ten, and the parsers pick the numbers out by
 * character position. Other functions read type hints from a field's Origin and walk a dataset
 * while keeping its position. The functions keep no state between calls.
 */
#include "dataset_converter/ConverterUtils.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "platform/json/NumberText.h"
#include "platform/text/AsciiText.h"

namespace corvalis::dataset_converter {

namespace {

// The cast to unsigned matters: where char is signed, the bytes of accented UTF-8 letters would be
// negative and be trimmed as well.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// Fills from the right, padding with zeros and writing no terminator: 7 in width 4 becomes "0007".
// The value must not be negative, and digits beyond the width are lost.
void PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Byte offset of the 1-based character `position` of UTF-8 `text` (its size when past the end);
// a character starts at every byte that is not a continuation byte.
std::size_t CharacterOffset(std::string_view text, std::size_t position) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && ++seen == position) break;
  return at;
}

// The piece of characters [from, from + length), 1-based, read as an integer (EConvertError
// otherwise). Positions count characters, not bytes, so any separator fits between pieces.
int Piece(std::string_view text, std::size_t from, std::size_t length) {
  const std::size_t begin = CharacterOffset(text, from);
  const std::string_view rest = text.substr(begin);
  // The piece ends where character length + 1 of the rest begins. For "2024-06-28" with from 6 and
  // length 2, the rest is "06-28", its third character is at offset 2, and the piece is "06".
  const std::string_view piece = rest.substr(0, CharacterOffset(rest, length + 1));
  const auto value = json::TextToInt64(piece);
  if (!value || *value < -2147483647 || *value > 2147483647)
    throw db::EConvertError("'" + std::string(piece) + "' is not a valid integer value");
  return static_cast<int>(*value);
}

// The hint a field's Origin names (ASCII case ignored, control characters and spaces around it
// trimmed); Unknown for any other text.
template <typename THint>
THint OriginHint(const db::TField& field, std::initializer_list<std::pair<std::string_view, THint>> names) {
  const std::string_view origin = TrimControls(field.Origin());
  for (const auto& [name, hint] : names)
    if (text::SameTextAscii(origin, name)) return hint;
  return THint::Unknown;
}

}  // namespace

TBooleanHint BooleanFieldHint(const db::TField& field) {
  return OriginHint<TBooleanHint>(field, {{"Boolean", TBooleanHint::Boolean}, {"Integer", TBooleanHint::Integer}});
}

TNestedHint NestedFieldHint(const db::TField& field) {
  return OriginHint<TNestedHint>(field,
                                 {{"JSONObject", TNestedHint::JSONObject}, {"JSONArray", TNestedHint::JSONArray}});
}

// Calls visit once per record with the cursor on it, then returns to the starting record. Since
// Next continues from wherever visit leaves the cursor, a visit that moves it changes the walk.
void ForEachRecord(db::TDataSet& dataSet, const std::function<void()>& visit) {
  db::TBookmark bookmark = dataSet.GetBookmark();
  auto restore = [&] {
    // The starting record may no longer be reachable after the visits; the cursor is then left
    // where it is, and the bookmark is still freed.
    if (dataSet.BookmarkValid(bookmark)) dataSet.GotoBookmark(bookmark);
    dataSet.FreeBookmark(bookmark);
  };
  try {
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) visit();
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The walk's own error is the one the caller must see.
    }
    throw;
  }
  // Outside the try block, so after a complete walk a failure to restore does reach the caller.
  restore();
}

std::unique_ptr<json::TJSONValue> BooleanToJSONValue(bool value) {
  if (value) return std::make_unique<json::TJSONTrue>();
  return std::make_unique<json::TJSONFalse>();
}

std::string FormatCurrency(db::TCurrency value, std::string_view decimalSeparator) {
  const bool negative = value.Units < 0;
  // Negating in unsigned arithmetic also handles the lowest 64-bit value, which has no positive
  // signed counterpart.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value.Units) : static_cast<std::uint64_t>(value.Units);
  // The sign is written separately because the whole part can be zero: -5000 units gives "-0.50".
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  text += decimalSeparator;
  char decimals[4];
  std::uint64_t fraction = magnitude % 10000;
  for (int i = 3; i >= 0; --i, fraction /= 10) decimals[i] = static_cast<char>('0' + fraction % 10);
  // Units are ten-thousandths, and trailing zeros are dropped down to two decimals: 12345 gives
  // 1.2345, 1234500 gives 123.45 and 50000 gives 5.00.
  int count = 4;
  while (count > 2 && decimals[count - 1] == '0') --count;
  text.append(decimals, static_cast<std::size_t>(count));
  return text;
}

std::string FormatTime(db::TDateTime value, std::string_view separator) {
  int h, n, s, z;
  // Milliseconds are decoded but not written, so the time is cut, not rounded: 12:30:59.999 ends
  // in 59.
  value.DecodeTime(h, n, s, z);
  std::string text;
  text.reserve(6 + 2 * separator.size());
  auto two = [&](int v) {
    text.push_back(static_cast<char>('0' + v / 10));
    text.push_back(static_cast<char>('0' + v % 10));
  };
  two(h);
  text += separator;
  two(n);
  text += separator;
  two(s);
  return text;
}

// The returned view points into the caller's buffer, which must outlive it, and has no terminating
// zero.
std::string_view FormatJSONDateTime(db::TDateTime value, char (&buf)[19]) {
  int y, m, d, h, n, s, z;
  value.DecodeDate(y, m, d);
  value.DecodeTime(h, n, s, z);
  PutDigits(buf, y, 4);
  buf[4] = '-';
  PutDigits(buf + 5, m, 2);
  buf[7] = '-';
  PutDigits(buf + 8, d, 2);
  buf[10] = ' ';
  PutDigits(buf + 11, h, 2);
  buf[13] = ':';
  PutDigits(buf + 14, n, 2);
  buf[16] = ':';
  PutDigits(buf + 17, s, 2);
  return std::string_view(buf, sizeof buf);
}

std::string FormatJSONDateTime(db::TDateTime value) {
  char buf[19];
  return std::string(FormatJSONDateTime(value, buf));
}

std::string FormatJSONDate(db::TDateTime value) {
  char buf[19];
  return std::string(FormatJSONDateTime(value, buf).substr(0, 10));
}

// Only the first 19 characters are read. "2024-06-28T10:20:30.500Z" gives 10:20:30 with zero
// milliseconds; the zone mark is ignored and nothing is shifted.
db::TDateTime ParseJSONDateTime(std::string_view text) {
  const int y = Piece(text, 1, 4), m = Piece(text, 6, 2), d = Piece(text, 9, 2);
  const int h = Piece(text, 12, 2), n = Piece(text, 15, 2), s = Piece(text, 18, 2);
  return db::TDateTime::EncodeDateTime(y, m, d, h, n, s, 0);
}

db::TDateTime ParseJSONDate(std::string_view text) {
  const int y = Piece(text, 1, 4), m = Piece(text, 6, 2), d = Piece(text, 9, 2);
  return db::TDateTime::EncodeDate(y, m, d);
}

db::TDateTime ParseJSONTime(std::string_view text) {
  const int h = Piece(text, 1, 2), n = Piece(text, 4, 2), s = Piece(text, 7, 2);
  return db::TDateTime::EncodeTime(h, n, s, 0);
}

std::string MemberName(std::string_view fieldName, const json::TFormatSettings& settings) {
  const std::string_view language = std::string_view(settings.LocaleName).substr(0, 2);
  // Turkish and Azerbaijani lower "I" to a dotless "ı", so even pure ASCII names must go through
  // ICU there: "INICIO" becomes "ınıcıo" instead of "inicio".
  const bool dottedI = language == "tr" || language == "az";
  bool ascii = true;
  for (const char c : fieldName) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !dottedI) {
    std::string lower(fieldName);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return lower;
  }
  std::string lower;
  lower.reserve(fieldName.size());
  icu::StringByteSink<std::string> sink(&lower);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(settings.LocaleName.c_str(), 0,
                            icu::StringPiece(fieldName.data(), static_cast<int32_t>(fieldName.size())), sink, nullptr,
                            status);
  // If ICU fails, the name is returned in its original case, and any partial output is discarded.
  if (U_FAILURE(status)) return std::string(fieldName);
  return lower;
}

}  // namespace corvalis::dataset_converter
