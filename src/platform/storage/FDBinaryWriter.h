#pragma once
// Writes content as a binary storage stream, in the form the desktop platform writes: header
// (bytes 6-7 zero), the manager object, then the name dictionary with names in order of first
// use (an enumerated value's name before its property's), indexes whose low byte would read as
// a marker (FE, FF) filled with placeholders. Properties equal to their defaults are left out;
// RowID, a column's SourceID and DataType are always written. Within a row version the values
// of the large types follow the others. The updates journal is written when UpdatesRegistry is
// set. EFDStorageError for content that cannot be written (a value whose alternative does not
// fit its column's data type, a BCD value longer than 64 digits, too many columns).
#include <string>

#include "platform/storage/FDStorage.h"

namespace corvalis::db {

std::string WriteFDBinary(const TFDStorage& storage);

}  // namespace corvalis::db
