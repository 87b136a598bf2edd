/*
 * Maps a field type to its printable name and to the kind of value its fields store. Both are pure
 * lookups with no state, one by ordinal in a table and one by a switch, so a new field type has to
 * be considered in each.
 */
#include "platform/dataset/FieldType.h"

namespace corvalis::db {

namespace {
// Indexed by ordinal, so the order must match TFieldType exactly: entry 25 is "ftLargeint". Too
// many names fail to compile, but a missing one leaves an empty name at the end.
constexpr std::string_view kNames[kFieldTypeCount] = {
    "ftUnknown",    "ftString",          "ftSmallint",      "ftInteger",     "ftWord",         "ftBoolean",
    "ftFloat",      "ftCurrency",        "ftBCD",           "ftDate",        "ftTime",         "ftDateTime",
    "ftBytes",      "ftVarBytes",        "ftAutoInc",       "ftBlob",        "ftMemo",         "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle",      "ftDBaseOle",      "ftTypedBinary", "ftCursor",       "ftFixedChar",
    "ftWideString", "ftLargeint",        "ftADT",           "ftArray",       "ftReference",    "ftDataSet",
    "ftOraBlob",    "ftOraClob",         "ftVariant",       "ftInterface",   "ftIDispatch",    "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",          "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",   "ftShortint",        "ftByte",          "ftExtended",    "ftConnection",   "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject",        "ftSingle"};
}  // namespace

// The enumeration is unsigned, so one comparison covers all values outside it.
std::string_view FieldTypeName(TFieldType type) { return type < kFieldTypeCount ? kNames[type] : std::string_view(); }

TStorageKind StorageKindOf(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
    case ftOraClob:
    case ftGuid: return TStorageKind::String;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte: return TStorageKind::Int32;
    case ftLargeint:
    // Unsigned 32-bit values reach 4294967295, beyond int32, hence the wider storage.
    case ftLongWord: return TStorageKind::Int64;
    case ftBoolean: return TStorageKind::Boolean;
    case ftFloat:
    case ftExtended:
    case ftSingle: return TStorageKind::Float;
    case ftCurrency: return TStorageKind::Currency;
    case ftBCD:
    case ftFMTBcd: return TStorageKind::Bcd;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
    // These types share one stored form; ConvertForStorage later cuts ftDate and ftTime down to
    // their part.
    case ftTimeStampOffset: return TStorageKind::DateTime;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftStream: return TStorageKind::Bytes;
    case ftDataSet: return TStorageKind::DataSet;
    // Types not listed, such as ftVariant and ftCursor, land here and are stored without
    // conversion.
    default: return TStorageKind::Generic;
  }
}

}  // namespace corvalis::db
