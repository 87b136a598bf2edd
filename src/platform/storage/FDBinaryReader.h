#pragma once
// Reads a binary storage stream ("ADBS", versions 15 and 16) into its content.
//
// Every length, offset and index is checked against the bytes that hold it before it is used,
// so a truncated or forged stream fails with EFDStorageError (saying what and where) and never
// makes the reader allocate more than the stream's own size suggests. Properties are accepted
// in any order, each at most where the grammar allows it; an unknown object, property, data
// type or row state is an error, as are constraint, view and relation lists with content, which
// this system neither writes nor needs. A row's `Exception` object is read and not kept.
#include <string_view>

#include "platform/storage/FDStorage.h"

namespace corvalis::db {

TFDStorage ReadFDBinary(std::string_view stream);

}  // namespace corvalis::db
