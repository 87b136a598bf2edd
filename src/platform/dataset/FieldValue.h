#pragma once
// The value a field holds in a record.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/dataset/Bcd.h"
#include "platform/dataset/DateTime.h"

namespace corvalis::db {

class TDataSet;

using TBytes = std::vector<std::uint8_t>;

// std::monostate is null. A field keeps the alternative of its storage kind (FieldType.h):
// String -> std::string (UTF-8), Int32 -> int32_t, Int64 -> int64_t, Boolean -> bool,
// Float -> double, Currency -> TCurrency, Bcd -> TBcd, DateTime -> TDateTime (also for
// timestamps), Bytes -> TBytes, DataSet -> the nested dataset of the record (shared by the
// record's copies, so edits of a nested dataset are not undone by Cancel).
using TFieldValue = std::variant<std::monostate, std::string, std::int32_t, std::int64_t, bool, double, TCurrency, TBcd,
                                 TDateTime, TBytes, std::shared_ptr<TDataSet>>;

using TRecordValues = std::vector<TFieldValue>;

}  // namespace corvalis::db
