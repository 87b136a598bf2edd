#pragma once
// TDataSetTextWriter: the writer's rows straight to JSON text.
//
// Appends exactly the text that json::AppendJSON gives for TDataSetConverter's WriteRecord and
// WriteAllRecords (same mapping per field type, same regional settings, same errors), without
// building JSON values first: the form for replies that carry many rows. A row's members are
// written from the fields one by one; only a nested dataset field goes through the converter.
//
// The member names are made once, from the dataset's fields when the writer is created; the
// field list must not change while the writer is used. On an error the text appended so far
// is incomplete and the caller drops it, as the converter drops the value it was building.
//
// A record is written into the writer's own buffer and appended to the reply in one piece; the
// buffer and small caches of date and time texts are kept from record to record, so a writer serves one
// thread at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/json/FormatSettings.h"

namespace corvalis::dataset_converter {

class TDataSetTextWriter {
public:
  explicit TDataSetTextWriter(const db::TDataSet& dataSet);
  TDataSetTextWriter(const db::TDataSet& dataSet, json::TFormatSettings settings);

  // The object of the current record; the dataset must hold a record.
  void AppendRecord(std::string& out, const db::TDataSet& dataSet);
  // WriteAllRecords's array, or "null" where it gives no array. The cursor returns to the
  // record that was current, also on failure.
  void AppendAllRecords(std::string& out, db::TDataSet& dataSet);

private:
  // Writes the member's value into the record's text; false when the field gives no member
  // (nested dataset fields).
  bool PutValue(const db::TField& field, const std::string& name);
  // Room for `size` more bytes at the end of the record's text.
  char* Room(std::size_t size) {
    if (FCapacity - FLength < size) Grow(size);
    return FText.get() + FLength;
  }
  void Grow(std::size_t size);
  // The record's text now ends at `end`, within the room last asked for.
  void Advance(char* end);
  void Put(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    FLength += text.size();
  }
  // Member `index`'s name and ':', copied a whole block at a time from its padded text.
  void PutPrefix(std::size_t index) {
    const std::size_t length = FPrefixLength[index];
    char* to = Room(length + kPrefixBlock);
    const char* from = FPrefixText.data() + FPrefixAt[index];
    for (std::size_t at = 0; at < length; at += kPrefixBlock) std::memcpy(to + at, from + at, kPrefixBlock);
    FLength += length;
  }
  void PutString(std::string_view text);
  // FormatJSONDateTime's text; the date part of a day seen lately comes from the cache.
  void PutDateTime(db::TDateTime value);

  json::TFormatSettings FSettings;
  std::vector<std::string> FNames;  // member names
  // Each name's JSON text with its ':', starting at FPrefixAt (a multiple of kPrefixBlock) and
  // padded to whole blocks.
  static constexpr std::size_t kPrefixBlock = 16;
  std::vector<char> FPrefixText;
  std::vector<std::size_t> FPrefixAt;
  std::vector<std::size_t> FPrefixLength;

  std::unique_ptr<char[]> FText;  // the record being written
  std::size_t FCapacity = 0;
  std::size_t FLength = 0;

  // "yyyy-mm-dd" of recent days, each in the slot its day number picks.
  static constexpr std::size_t kDayTextSlots = 64;
  struct TDayText {
    std::int64_t Midnight = std::numeric_limits<std::int64_t>::min();  // no day starts there: empty
    char Text[10] = {};
  };
  std::array<TDayText, kDayTextSlots> FDayTexts{};
  // "hh:nn:ss" of the time of day last written (milliseconds since midnight; -1: none yet).
  std::int64_t FTimeOfDay = -1;
  char FTimeText[8] = {};
};

}  // namespace corvalis::dataset_converter
