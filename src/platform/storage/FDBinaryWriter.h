#pragma once
// Writes content as a binary storage stream, in the form the desktop platform writes: header
// (bytes 6-7 zero), the manager object, then the name dictionary with names in order of first
// use (an enumerated value's name before its property's), indexes whose low byte would read as
// a marker (FE, FF) filled with placeholders. Properties equal to their defaults are left out;
// RowID, a column's SourceID and DataType are always written. Within a row version the values
// of the large types follow the others. The updates journal is written when UpdatesRegistry is
// set. EFDStorageError for content that cannot be written (a value whose alternative does not
// fit its column's data type, a BCD value longer than 64 digits, too many columns).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/FDStorage.h"

namespace corvalis::db {

std::string WriteFDBinary(const TFDStorage& storage);

// The same stream for content of one table, written a row at a time: `head` is the content
// without rows (its table's Rows are not looked at); AddRow writes each row as it comes, Finish
// the rest. The bytes equal WriteFDBinary's for the content with those rows. (The header
// holds the offset of the names that end the stream, so the stream is whole only at Finish.)
class TFDBinaryTableWriter {
public:
  explicit TFDBinaryTableWriter(TFDStorage head);
  ~TFDBinaryTableWriter();
  TFDBinaryTableWriter(const TFDBinaryTableWriter&) = delete;
  TFDBinaryTableWriter& operator=(const TFDBinaryTableWriter&) = delete;

  void AddRow(const TFDStorageRow& row);

  // An unchanged row (its values its Original version) written a value at a time, without
  // building it: BeginRow, a Put for each non-null value in the order of ValueOrder() (the large
  // types after the others), then EndRow; the bytes AddRow writes for that row. Put takes a
  // value in its column's TFDValue alternative, texts and byte strings as views of their stored
  // form. EFDStorageError for a value that does not fit its column's data type, a column that
  // does not exist, or a value out of that order.
  const TFDStorageTable& Table() const { return FHead.Tables[0]; }
  const std::vector<std::uint16_t>& ValueOrder() const;
  void BeginRow(std::uint32_t rowID);
  void Put(std::uint16_t column, bool value);
  void Put(std::uint16_t column, std::int64_t value);
  void Put(std::uint16_t column, std::uint64_t value);
  void Put(std::uint16_t column, float value);
  void Put(std::uint16_t column, double value);
  void Put(std::uint16_t column, const TFDExtended& value);
  void Put(std::uint16_t column, TCurrency value);
  void Put(std::uint16_t column, const TBcd& value);
  void Put(std::uint16_t column, const TSQLTimeStamp& value);
  void Put(std::uint16_t column, const TFDGuid& value);
  void Put(std::uint16_t column, std::string_view bytes);
  void Put(std::uint16_t column, std::u16string_view units);
  void Put(std::uint16_t column, const char* text) = delete;  // would be taken for a bool
  void EndRow();

  std::string Finish();
  // The same bytes handed to `take` in pieces, in order, without joining them first.
  void Finish(const std::function<void(std::string_view)>& take);

private:
  template <class T>
  void PutValue(std::uint16_t column, const T& value);
  struct TState;
  TFDStorage FHead;
  std::unique_ptr<TState> FState;
};

}  // namespace corvalis::db
