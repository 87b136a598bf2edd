#pragma once
// The field-type enumeration of the dataset layer: 52 members, ordinals 0 to 51, in the order
// the desktop platform defines (storage formats and clients depend on the ordinals).
#include <cstdint>
#include <string_view>

namespace corvalis::db {

enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};

inline constexpr int kFieldTypeCount = 52;

// "ftString" for ftString; "" for a value outside the enumeration.
std::string_view FieldTypeName(TFieldType type);

// How a field of the type keeps its value (see TFieldValue). Generic types (ftUnknown,
// ftVariant, ftADT, ...) keep whatever value they are given.
enum class TStorageKind : std::uint8_t {
  Generic,
  String,
  Int32,
  Int64,
  Boolean,
  Float,
  Currency,
  Bcd,
  DateTime,
  Bytes,
  DataSet
};
TStorageKind StorageKindOf(TFieldType type);

}  // namespace corvalis::db
