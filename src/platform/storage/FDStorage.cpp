#include "platform/storage/FDStorage.h"

namespace corvalis::db {

namespace {

constexpr std::array<std::string_view, 41> kDataTypeNames = {
    "dtUnknown",        "dtBoolean",        "dtSByte",
    "dtInt16",          "dtInt32",          "dtInt64",
    "dtByte",           "dtUInt16",         "dtUInt32",
    "dtUInt64",         "dtSingle",         "dtDouble",
    "dtExtended",       "dtCurrency",       "dtBCD",
    "dtFmtBCD",         "dtDateTime",       "dtTime",
    "dtDate",           "dtDateTimeStamp",  "dtTimeIntervalFull",
    "dtTimeIntervalYM", "dtTimeIntervalDS", "dtAnsiString",
    "dtWideString",     "dtByteString",     "dtBlob",
    "dtMemo",           "dtWideMemo",       "dtXML",
    "dtHBlob",          "dtHMemo",          "dtWideHMemo",
    "dtHBFile",         "dtRowSetRef",      "dtCursorRef",
    "dtRowRef",         "dtArrayRef",       "dtParentRowRef",
    "dtGUID",           "dtObject"};

constexpr std::array<std::string_view, 5> kRowStateNames = {"rsDetached", "rsInserted", "rsDeleted", "rsModified",
                                                            "rsUnchanged"};

}  // namespace

std::string_view FDDataTypeName(TFDDataType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kDataTypeNames.size() ? kDataTypeNames[index] : std::string_view();
}

std::optional<TFDDataType> FDDataTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kDataTypeNames.size(); ++i)
    if (kDataTypeNames[i] == name) return static_cast<TFDDataType>(i);
  return std::nullopt;
}

bool IsFDLargeType(TFDDataType type) {
  switch (type) {
    case TFDDataType::dtByteString:
    case TFDDataType::dtBlob:
    case TFDDataType::dtMemo:
    case TFDDataType::dtWideMemo:
    case TFDDataType::dtXML:
    case TFDDataType::dtHBlob:
    case TFDDataType::dtHMemo:
    case TFDDataType::dtWideHMemo:
    case TFDDataType::dtHBFile: return true;
    default: return false;
  }
}

std::string_view FDRowStateName(TFDRowState state) {
  const auto index = static_cast<std::size_t>(state);
  return index < kRowStateNames.size() ? kRowStateNames[index] : std::string_view();
}

std::optional<TFDRowState> FDRowStateFromName(std::string_view name) {
  for (std::size_t i = 0; i < kRowStateNames.size(); ++i)
    if (kRowStateNames[i] == name) return static_cast<TFDRowState>(i);
  return std::nullopt;
}

bool TFDStorage::operator==(const TFDStorage& other) const {
  return Version == other.Version && CaseSensitive == other.CaseSensitive &&
         EnforceConstraints == other.EnforceConstraints && Locale == other.Locale &&
         UpdatesRegistry == other.UpdatesRegistry && Round2Scale == other.Round2Scale &&
         CheckPrecision == other.CheckPrecision && StrsTrim2Len == other.StrsTrim2Len &&
         CheckNotNull == other.CheckNotNull && CheckReadOnly == other.CheckReadOnly && Tables == other.Tables &&
         SavePoint == other.SavePoint && Changes == other.Changes;
}

}  // namespace corvalis::db
