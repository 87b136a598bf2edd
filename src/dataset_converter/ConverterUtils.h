#pragma once
// The converter's utility functions, shared by the writer and the reader.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DateTime.h"
#include "platform/dataset/Field.h"
#include "platform/json/FormatSettings.h"
#include "platform/json/JSONValue.h"

namespace corvalis::dataset_converter {

// Hints a field's Origin gives to boolean and dataset fields.
enum class TBooleanHint { Unknown, Boolean, Integer };
enum class TNestedHint { Unknown, JSONObject, JSONArray };

// The Origin trimmed of characters 0..32 at both ends and compared, ignoring ASCII letter case,
// with "Unknown", "Boolean", "Integer" (resp. "Unknown", "JSONObject", "JSONArray"); the first
// equal text gives the hint, none gives Unknown.
TBooleanHint BooleanFieldHint(const db::TField& field);
TNestedHint NestedFieldHint(const db::TField& field);

// Calls `visit` on each record of `dataSet` from the first, then goes back to the record that
// was current (when its bookmark is still valid) and frees the bookmark, also when `visit`
// throws: its error is the one passed on, and an error of going back is then dropped.
void ForEachRecord(db::TDataSet& dataSet, const std::function<void()>& visit);

// A new TJSONTrue or TJSONFalse.
std::unique_ptr<json::TJSONValue> BooleanToJSONValue(bool value);

// "yyyy-mm-dd hh:nn:ss" (":" whatever the regional settings; fractions dropped) and
// "YYYY-MM-DD".
std::string FormatJSONDateTime(db::TDateTime value);
std::string FormatJSONDate(db::TDateTime value);
// FormatJSONDateTime into a caller's buffer (no allocation); the view points into buf.
std::string_view FormatJSONDateTime(db::TDateTime value, char (&buf)[19]);

// "0.00##" (two to four decimals, no thousands separator) with the regional decimal separator:
// the text of a currency field's value.
std::string FormatCurrency(db::TCurrency value, std::string_view decimalSeparator);
// "hh:nn:ss" with the regional time separator: the text of a time or timestamp field's value.
std::string FormatTime(db::TDateTime value, std::string_view separator);

// Fixed-position readers: the pieces at 1-based positions year 1-4, month 6-7, day 9-10,
// hour 12-13, minute 15-16, second 18-19 (ParseJSONTime: hour 1-2, minute 4-5, second 7-8),
// each read as a decimal integer; what lies between and after the pieces is not looked at.
// db::EConvertError when a piece is no integer or the pieces make no valid date or time.
// ParseJSONDate gives midnight, ParseJSONTime a time of day without date (day zero).
db::TDateTime ParseJSONDateTime(std::string_view text);
db::TDateTime ParseJSONDate(std::string_view text);
db::TDateTime ParseJSONTime(std::string_view text);

// The member name of a field: FieldName lower-cased with full Unicode casing under the
// settings' locale ("Ç" -> "ç"; Turkish and Azeri dotted/dotless i rules under tr/az).
std::string MemberName(std::string_view fieldName, const json::TFormatSettings& settings);

}  // namespace corvalis::dataset_converter
