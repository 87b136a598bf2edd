#pragma once
// The content of a binary storage stream ("ADBS"): the table manager with its tables, their
// columns and rows, and the updates journal, as the desktop platform's in-memory tables save
// them. FDBinaryReader fills it from bytes and FDBinaryWriter writes it back; FDStorageDataSet
// turns datasets into it and back.
//
// The content keeps what the stream says, not what a dataset would make of it: texts of the
// stream (names, captions) as UTF-8, values in the form their data type stores (see TFDValue),
// so that writing back what was read gives the same bytes. Properties hold their defaults
// unless the stream wrote another value; the writer leaves out every property equal to its
// default, as the desktop platform does. The member initializers below are those defaults:
// the codec takes them from a default-constructed object (FDBinaryProperties.h).
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dataset/Bcd.h"
#include "platform/dataset/DateTime.h"

namespace corvalis::db {

// A stream that cannot be read or content that cannot be written.
class EFDStorageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The stream's data types, in their ordinal order; written by name with the "dt" prefix.
enum class TFDDataType : std::uint8_t {
  dtUnknown,
  dtBoolean,
  dtSByte,
  dtInt16,
  dtInt32,
  dtInt64,
  dtByte,
  dtUInt16,
  dtUInt32,
  dtUInt64,
  dtSingle,
  dtDouble,
  dtExtended,
  dtCurrency,
  dtBCD,
  dtFmtBCD,
  dtDateTime,
  dtTime,
  dtDate,
  dtDateTimeStamp,
  dtTimeIntervalFull,
  dtTimeIntervalYM,
  dtTimeIntervalDS,
  dtAnsiString,
  dtWideString,
  dtByteString,
  dtBlob,
  dtMemo,
  dtWideMemo,
  dtXML,
  dtHBlob,
  dtHMemo,
  dtWideHMemo,
  dtHBFile,
  dtRowSetRef,
  dtCursorRef,
  dtRowRef,
  dtArrayRef,
  dtParentRowRef,
  dtGUID,
  dtObject
};
std::string_view FDDataTypeName(TFDDataType type);  // "dtInt32"
std::optional<TFDDataType> FDDataTypeFromName(std::string_view name);
// Values of the large types follow all other values of a row.
bool IsFDLargeType(TFDDataType type);

enum class TFDRowState : std::uint8_t { rsDetached, rsInserted, rsDeleted, rsModified, rsUnchanged };
std::string_view FDRowStateName(TFDRowState state);  // "rsInserted"
std::optional<TFDRowState> FDRowStateFromName(std::string_view name);

struct TFDExtended {  // an x87 extended value, kept as its 10 bytes
  std::array<std::uint8_t, 10> Bytes{};
  bool operator==(const TFDExtended&) const = default;
};
struct TFDGuid {
  std::array<std::uint8_t, 16> Bytes{};
  bool operator==(const TFDGuid&) const = default;
};

// One stored value, in the alternative of its column's data type:
//   dtBoolean -> bool; dtSByte, dtInt16, dtInt32, dtInt64, dtDate (days from 0001-01-01,
//   that day being 1), dtTime (ms since midnight) -> int64_t; dtByte, dtUInt16, dtUInt32,
//   dtUInt64 -> uint64_t; dtSingle -> float; dtDouble, dtDateTime (ms, on the dtDate scale)
//   -> double; dtExtended -> TFDExtended; dtCurrency -> TCurrency; dtBCD, dtFmtBCD -> TBcd;
//   dtDateTimeStamp -> TSQLTimeStamp; dtGUID -> TFDGuid; dtAnsiString, dtMemo, dtByteString,
//   dtBlob, dtHBlob, dtHMemo, dtHBFile -> std::string of the stored bytes (Ansi text in the
//   Windows-1252 code page); dtWideString, dtWideMemo, dtXML, dtWideHMemo -> std::u16string.
using TFDValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, TFDExtended, TCurrency,
                              TBcd, TSQLTimeStamp, TFDGuid, std::string, std::u16string>;

// The non-null values of one row version, by column index, in stream order.
using TFDRowValues = std::vector<std::pair<std::uint16_t, TFDValue>>;

// Column attributes and options: one bit each (the stream writes each set one as a boolean
// property of its own name, FDBinaryProperties.h).
enum TFDColumnAttribute : std::uint16_t {
  caSearchable = 1 << 0,
  caAllowNull = 1 << 1,
  caFixedLen = 1 << 2,
  caBlobData = 1 << 3,
  caReadOnly = 1 << 4,
  caAutoInc = 1 << 5,
  caROWID = 1 << 6,
  caDefault = 1 << 7,
  caRowVersion = 1 << 8,
  caInternal = 1 << 9,
  caCalculated = 1 << 10,
  caVolatile = 1 << 11,
  caUnnamed = 1 << 12,
  caVirtual = 1 << 13,
  caBase = 1 << 14,
  caExpr = 1 << 15
};
enum TFDColumnOption : std::uint8_t {
  coAllowNull = 1 << 0,
  coUnique = 1 << 1,
  coReadOnly = 1 << 2,
  coInUpdate = 1 << 3,
  coInWhere = 1 << 4,
  coInKey = 1 << 5,
  coAfterInsChanged = 1 << 6,
  coAfterUpdChanged = 1 << 7
};

struct TFDStorageColumn {
  std::string Name{}, SourceName{};
  std::int32_t SourceID = 0;
  TFDDataType DataType = TFDDataType::dtUnknown;
  std::int32_t Precision = 0, Scale = 0, Size = 0;
  std::uint16_t Attributes = 0;  // TFDColumnAttribute bits
  bool AutoIncrement = false;
  std::int32_t AutoIncrementSeed = 1, AutoIncrementStep = 1;
  std::string Caption{}, Expression{};
  std::uint8_t Options = 0;  // TFDColumnOption bits
  std::string OriginTabName{}, OriginColName{};
  TFDDataType SourceDataType = TFDDataType::dtUnknown;  // dtUnknown: not written
  std::int32_t SourcePrecision = 0, SourceScale = 0, SourceSize = 0;
  std::string SourceDataTypeName{}, SourceDirectory{}, SourceGenerator{};
  bool operator==(const TFDStorageColumn&) const = default;
};

struct TFDStorageRow {
  std::uint32_t RowID = 0;
  TFDRowState RowState = TFDRowState::rsUnchanged;
  TFDRowState RowPriorState = TFDRowState::rsDetached;
  // Each version only when the row has it: unchanged and deleted rows Original, inserted rows
  // Current, modified rows both (Current being the whole row).
  std::optional<TFDRowValues> Original{}, Current{}, Proposed{};
  bool operator==(const TFDStorageRow&) const = default;
};

struct TFDStorageTable {
  std::string Name{}, SourceName{};
  std::int32_t SourceID = 0, TabID = -1;
  bool CaseSensitive = true, EnforceConstraints = true;
  std::uint32_t Locale = 0;
  std::int32_t MinimumCapacity = 0;
  bool Nested = false, Round2Scale = false, CheckPrecision = false, StrsTrim2Len = false;
  bool CheckNotNull = true, CheckReadOnly = true;
  std::int32_t InlineDataSize = 0;
  std::vector<TFDStorageColumn> Columns{};
  std::vector<TFDStorageRow> Rows{};
  bool operator==(const TFDStorageTable&) const = default;
};

struct TFDStorageChange {
  std::int32_t TabID = -1;
  std::uint32_t RowID = 0, ChangeNumber = 0;
  bool operator==(const TFDStorageChange&) const = default;
};

struct TFDStorage {
  std::uint16_t Version = 15;
  bool CaseSensitive = true, EnforceConstraints = true;
  std::uint32_t Locale = 0;
  bool UpdatesRegistry = false;  // the updates journal is written exactly when this is set
  bool Round2Scale = false, CheckPrecision = false, StrsTrim2Len = false;
  bool CheckNotNull = true, CheckReadOnly = true;
  std::vector<TFDStorageTable> Tables{};
  std::uint32_t SavePoint = 0;
  std::vector<TFDStorageChange> Changes{};  // journal order

  // What the reader met that the writer does not reproduce: a property written although it
  // equals its default ("Table.Locale"), a boolean value other than 0000/FFFF ("Boolean 0001").
  // Not part of the content (ignored by ==).
  std::vector<std::string> ReadNotes{};
  bool operator==(const TFDStorage& other) const;
};

}  // namespace corvalis::db
