/*
 * Translates data types and row states to their names and back, tells which data types are large,
 * and compares two storages. The translations share two templates working on tables whose
 * positions are the enumeration's values, so one table serves both directions. Unknown input gives
 * an empty name or nullopt, not an exception.
 */
#include "platform/storage/FDStorage.h"

namespace corvalis::db {

namespace {

// The order must follow TFDDataType's values: "dtInt32" is found at index 4 and so becomes value
// 4. One name too few would still compile, leaving an empty last element.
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

// The name of an enumeration's value in a table indexed by value; empty when out of range.
template <typename TEnum, std::size_t N>
std::string_view NameIn(const std::array<std::string_view, N>& names, TEnum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < names.size() ? names[index] : std::string_view();
}

// The value whose name a table indexed by value holds, compared case-sensitively.
template <typename TEnum, std::size_t N>
std::optional<TEnum> ValueIn(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<TEnum>(i);
  return std::nullopt;
}

}  // namespace

std::string_view FDDataTypeName(TFDDataType type) { return NameIn(kDataTypeNames, type); }

std::optional<TFDDataType> FDDataTypeFromName(std::string_view name) {
  // The enumeration is given explicitly because it appears only in ValueIn's return type and
  // cannot be deduced.
  return ValueIn<TFDDataType>(kDataTypeNames, name);
}

// A type not listed, including one newly added to the enumeration, counts as not large;
// dtAnsiString and dtWideString do too.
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

std::string_view FDRowStateName(TFDRowState state) { return NameIn(kRowStateNames, state); }

std::optional<TFDRowState> FDRowStateFromName(std::string_view name) {
  return ValueIn<TFDRowState>(kRowStateNames, name);
}

// The members are listed by hand, so one added to TFDStorage goes uncompared until it is named
// here. The settings come before Tables, so a difference in them ends the comparison before the
// tables are looked at.
bool TFDStorage::operator==(const TFDStorage& other) const {
  return Version == other.Version && CaseSensitive == other.CaseSensitive &&
         EnforceConstraints == other.EnforceConstraints && Locale == other.Locale &&
         UpdatesRegistry == other.UpdatesRegistry && Round2Scale == other.Round2Scale &&
         CheckPrecision == other.CheckPrecision && StrsTrim2Len == other.StrsTrim2Len &&
         CheckNotNull == other.CheckNotNull && CheckReadOnly == other.CheckReadOnly && Tables == other.Tables &&
         SavePoint == other.SavePoint && Changes == other.Changes;
}

}  // namespace corvalis::db
