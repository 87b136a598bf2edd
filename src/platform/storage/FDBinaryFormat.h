#pragma once
// The byte layout of a binary storage stream ("ADBS"), shared by FDBinaryReader and
// FDBinaryWriter: header, markers, dictionary rules, object names, the limits the layout sets,
// and how a value of each data type is written. The objects' properties are in
// FDBinaryProperties.h. Internal to this folder.
//
// A stream: the 12-byte header; the Manager object; the name dictionary, to the end. All
// integers are little-endian, all texts UTF-16LE.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/storage/FDStorage.h"

namespace corvalis::db::fdbinary {

// ---- header ----
inline constexpr std::string_view kMagic = "ADBS";  // bytes 0-3
inline constexpr std::size_t kVersionAt = 4;        // uint16
inline constexpr std::size_t kGapAt = 6;            // uint16, written as zero, ignored on reading
inline constexpr std::size_t kDictionaryAt = 8;     // uint32: offset of the dictionary
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint16_t kFirstVersion = 15, kLastVersion = 16;  // the versions read

// ---- tokens ----
// An object: kObjectBegin, its name's one-byte dictionary index, its members, kObjectEnd. A
// property: its name's uint16 dictionary index, then its value (FDBinaryProperties.h).
inline constexpr std::uint8_t kObjectBegin = 0xFF;
inline constexpr std::uint8_t kObjectEnd = 0xFE;

// ---- dictionary ----
// Entries follow one another to the end of the stream: uint16 byte length, then the name. A
// name's index is its place; names take indexes in the order of their first use. An index
// whose low byte would read as a marker holds a placeholder instead of a name.
inline constexpr std::size_t kMaxNames = 0x10000;           // indexes are uint16
inline constexpr std::size_t kMaxNameBytes = 0xFFFF;        // a name's length is uint16
inline constexpr std::uint16_t kMaxObjectNameIndex = 0xFF;  // an object's name index is one byte
inline constexpr bool IsMarkerIndex(std::size_t index) { return (index & 0xFF) >= kObjectEnd; }
inline constexpr std::string_view PlaceholderAt(std::size_t index) {  // for IsMarkerIndex(index)
  return (index & 0xFF) == kObjectEnd ? "<end>" : "<begin>";
}

// ---- objects, in stream order ----
// Manager { properties; TableList { Table... }; RelationList {}; UpdatesJournal, when
//   UpdatesRegistry is set { properties; Changes { Change... } } }
// Table { properties; ColumnList { Column... }; ConstraintList {}; ViewList {}; RowList { Row... } }
// Row { properties; Exception (read, never written); the row versions (FDBinaryProperties.h) }
// A row version holds, for each non-null value, the uint16 column index and the value: the
// values of the large types (IsFDLargeType) after the others, each group in column order.
inline constexpr std::string_view kManager = "Manager", kTableList = "TableList", kRelationList = "RelationList",
                                  kUpdatesJournal = "UpdatesJournal", kChanges = "Changes", kChange = "Change",
                                  kTable = "Table", kColumnList = "ColumnList", kConstraintList = "ConstraintList",
                                  kViewList = "ViewList", kRowList = "RowList", kColumn = "Column", kRow = "Row",
                                  kException = "Exception";

// ---- limits ----
inline constexpr std::size_t kMaxColumns = 0x10000;  // a value's column index is uint16
inline constexpr int kMaxBcdPrecision = 64;

// ---- values ----
// How a value of a data type is written, and the TFDValue alternative it is read into.
enum class TValueForm : std::uint8_t {
  None,     // not stored: reading or writing one fails
  Boolean,  // uint16: 0000 false, any other true; written FFFF (bool)
  Int8,     // the signed integers, read into int64_t (written from int64_t or uint64_t)
  Int16,
  Int32,
  Int64,
  UInt8,  // the unsigned integers, read into uint64_t (written from int64_t or uint64_t)
  UInt16,
  UInt32,
  UInt64,
  Single,     // IEEE 754, 4 bytes (float)
  Double,     // IEEE 754, 8 bytes (double)
  Extended,   // x87 extended, its 10 bytes (TFDExtended)
  Currency,   // int64: the value x 10000 (TCurrency)
  Bcd,        // length byte L, precision, bit 7 sign and bits 0-5 scale, L - 2 bytes of packed
              // digits, most significant first (TBcd)
  TimeStamp,  // year int16; month, day, hour, minute, second uint16; fractions uint32 (TSQLTimeStamp)
  Guid,       // its 16 bytes (TFDGuid)
  Bytes,      // uint32 byte length, then the bytes (std::string)
  Utf16       // uint32 byte length, then UTF-16LE (std::u16string)
};

// Each data type's form, indexed by TFDDataType.
inline constexpr std::array<TValueForm, 41> kValueForms = [] {
  using enum TFDDataType;
  using enum TValueForm;
  std::array<TValueForm, 41> forms{};  // None
  const auto set = [&](TFDDataType type, TValueForm form) { forms[static_cast<std::size_t>(type)] = form; };
  set(dtBoolean, Boolean);
  set(dtSByte, Int8);
  set(dtInt16, Int16);
  set(dtInt32, Int32);
  set(dtDate, Int32);  // days from 0001-01-01, that day being 1
  set(dtTime, Int32);  // ms since midnight
  set(dtInt64, Int64);
  set(dtByte, UInt8);
  set(dtUInt16, UInt16);
  set(dtUInt32, UInt32);
  set(dtUInt64, UInt64);
  set(dtSingle, Single);
  set(dtDouble, Double);
  set(dtDateTime, Double);  // ms, on the dtDate scale
  set(dtExtended, Extended);
  set(dtCurrency, Currency);
  set(dtBCD, Bcd);
  set(dtFmtBCD, Bcd);
  set(dtDateTimeStamp, TimeStamp);
  set(dtGUID, Guid);
  for (const auto type : {dtAnsiString, dtMemo, dtByteString, dtBlob, dtHBlob, dtHMemo, dtHBFile}) set(type, Bytes);
  for (const auto type : {dtWideString, dtWideMemo, dtXML, dtWideHMemo}) set(type, Utf16);
  return forms;
}();
inline constexpr TValueForm ValueFormOf(TFDDataType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kValueForms.size() ? kValueForms[index] : TValueForm::None;
}

// A dtBoolean value as written.
inline constexpr std::uint16_t kTrueValue = 0xFFFF, kFalseValue = 0;

}  // namespace corvalis::db::fdbinary
