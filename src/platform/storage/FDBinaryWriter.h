#pragma once
// Writes content as a binary storage stream, in the form the desktop platform writes: header
// (bytes 6-7 zero), the manager object, then the name dictionary with names in order of first
// use (an enumerated value's name before its property's), indexes whose low byte would read as
// a marker (FE, FF) filled with placeholders. Properties equal to their defaults are left out;
// RowID, a column's SourceID and DataType are always written. Within a row version the values
// of the large types follow the others. The updates journal is written when UpdatesRegistry is
// set. EFDStorageError for content that cannot be written (a value whose alternative does not
// fit its column's data type, a BCD value longer than 64 digits, too many columns).
#include <memory>
#include <string>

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
  std::string Finish();

private:
  struct TState;
  TFDStorage FHead;
  std::unique_ptr<TState> FState;
};

}  // namespace corvalis::db
