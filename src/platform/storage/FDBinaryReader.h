#pragma once
// Reads a binary storage stream ("ADBS", versions 15 and 16) into its content.
//
// Every length, offset and index is checked against the bytes that hold it before it is used,
// so a truncated or forged stream fails with EFDStorageError (saying what and where) and never
// makes the reader allocate more than the stream's own size suggests. Properties are accepted
// in any order, each at most where the grammar allows it; an unknown object, property, data
// type or row state is an error, as are constraint, view and relation lists with content, which
// this system neither writes nor needs. A row's `Exception` object is read and not kept.
#include <cstddef>
#include <string_view>

#include "platform/storage/FDStorage.h"

namespace corvalis::db {

// What a reading may keep, for a stream from an untrusted caller: the reading fails with
// EFDStorageError (saying which limit) once the stream holds more. Counts are taken from the
// budget as the content is kept, so one budget can bound several streams together. With
// SkipUnchangedRows, rows in state rsUnchanged are read and checked but not kept (a delta's
// unchanged rows change nothing): they cost no memory and count against no limit.
struct TFDReadBudget {
  std::size_t Tables = static_cast<std::size_t>(-1);
  std::size_t Columns = static_cast<std::size_t>(-1);  // of each table
  std::size_t Rows = static_cast<std::size_t>(-1);     // rows kept
  std::size_t Values = static_cast<std::size_t>(-1);   // values kept, of every row version
  std::size_t Changes = static_cast<std::size_t>(-1);  // updates journal entries
  std::size_t Bytes = static_cast<std::size_t>(-1);    // of the streams read, inflated
  bool SkipUnchangedRows = false;
};

TFDStorage ReadFDBinary(std::string_view stream);
TFDStorage ReadFDBinary(std::string_view stream, TFDReadBudget& budget);

}  // namespace corvalis::db
