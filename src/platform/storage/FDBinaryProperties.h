#pragma once
// The properties of each object of a binary storage stream, in the order they are written:
// each one's name, the member that holds it, how its value is written, and whether it is
// always written or left out at its default (the member's value in a default-constructed
// object, FDStorage.h). FDBinaryReader and FDBinaryWriter both go through these tables.
// Internal to this folder.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/storage/FDBinaryFormat.h"
#include "platform/storage/FDStorage.h"

namespace corvalis::db::fdbinary {

// How a property's value is written.
enum class TWire : std::uint8_t {
  Boolean,   // 1 byte: 00 false, 01 true (read: any non-zero is true)
  Int32,     // 4 bytes
  UInt32,    // 4 bytes
  Text,      // uint32 byte length, then UTF-16LE (held as UTF-8)
  DataType,  // uint16 dictionary index of the data type's name ("dtInt32")
  RowState   // uint16 dictionary index of the row state's name ("rsInserted")
};

// A property's value, in the alternative of its TWire (same order); texts as views.
using TWireValue = std::variant<bool, std::int32_t, std::uint32_t, std::string_view, TFDDataType, TFDRowState>;

enum class TWritten : bool { UnlessDefault, Always };

inline constexpr std::string_view kRowID = "RowID";  // a row's, which every row has

// A property: `Get` gives its value in an object, `Set` sets it (the value in the
// alternative of its TWire), `IsDefault` tells whether it holds its default, the value it has
// in a default-constructed object. Made by the helpers below, which also check the member's
// type.
template <class TObject>
struct TProperty {
  std::string_view Name;
  TWire Wire;
  TWireValue (*Get)(const TObject&);
  void (*Set)(TObject&, const TWireValue&);
  bool (*IsDefault)(const TObject&);
  TWritten Written = TWritten::UnlessDefault;
};

// An object's name and its properties.
template <class TObject>
struct TObjectFormat {
  std::string_view Name;
  std::span<const TProperty<TObject>> Properties;
};

template <class TObject>
const TProperty<TObject>* FindProperty(const TObjectFormat<TObject>& format, std::string_view name) {
  for (const auto& property : format.Properties)
    if (property.Name == name) return &property;
  return nullptr;
}

namespace properties {

template <class TObject>
const TObject& Defaults() {
  static const TObject defaults{};
  return defaults;
}

template <class TMemberPointer>
struct TMemberOf;
template <class TObject, class T>
struct TMemberOf<T TObject::*> {
  using Object = TObject;
  using Type = T;
};
template <auto Member>
using TObjectOf = typename TMemberOf<decltype(Member)>::Object;
template <auto Member>
using TTypeOf = typename TMemberOf<decltype(Member)>::Type;

// A property held by a member of its own.
template <TWire Wire, auto Member>
constexpr TProperty<TObjectOf<Member>> Held(std::string_view name, TWritten written) {
  using TObject = TObjectOf<Member>;
  using TValue = TTypeOf<Member>;
  constexpr auto kIndex = static_cast<std::size_t>(Wire);
  static_assert(std::is_same_v<std::variant_alternative_t<kIndex, TWireValue>,
                               std::conditional_t<std::is_same_v<TValue, std::string>, std::string_view, TValue>>,
                "the member's type is not the one of its wire kind");
  return {name,
          Wire,
          [](const TObject& object) { return TWireValue(std::in_place_index<kIndex>, object.*Member); },
          [](TObject& object, const TWireValue& value) { object.*Member = TValue(std::get<kIndex>(value)); },
          [](const TObject& object) { return object.*Member == Defaults<TObject>().*Member; },
          written};
}

template <auto Member>
constexpr auto Boolean(std::string_view name) {
  return Held<TWire::Boolean, Member>(name, TWritten::UnlessDefault);
}
template <auto Member>
constexpr auto Int32(std::string_view name, TWritten written = TWritten::UnlessDefault) {
  return Held<TWire::Int32, Member>(name, written);
}
template <auto Member>
constexpr auto UInt32(std::string_view name, TWritten written = TWritten::UnlessDefault) {
  return Held<TWire::UInt32, Member>(name, written);
}
template <auto Member>
constexpr auto Text(std::string_view name) {
  return Held<TWire::Text, Member>(name, TWritten::UnlessDefault);
}
template <auto Member>
constexpr auto DataType(std::string_view name, TWritten written = TWritten::UnlessDefault) {
  return Held<TWire::DataType, Member>(name, written);
}
template <auto Member>
constexpr auto RowState(std::string_view name) {
  return Held<TWire::RowState, Member>(name, TWritten::UnlessDefault);
}
// A Boolean held as one bit of a member.
template <auto Bits, auto Mask>
constexpr TProperty<TObjectOf<Bits>> Flag(std::string_view name) {
  using TObject = TObjectOf<Bits>;
  using TValue = TTypeOf<Bits>;
  return {name, TWire::Boolean, [](const TObject& object) { return TWireValue((object.*Bits & Mask) != 0); },
          [](TObject& object, const TWireValue& value) {
            object.*Bits = static_cast<TValue>(std::get<bool>(value) ? object.*Bits | Mask : object.*Bits & ~Mask);
          },
          [](const TObject& object) { return ((object.*Bits ^ Defaults<TObject>().*Bits) & Mask) == 0; }};
}

// The tables, one per object.
using M = TFDStorage;
using T = TFDStorageTable;
using C = TFDStorageColumn;
using R = TFDStorageRow;
using X = TFDStorageChange;
constexpr TWritten kAlways = TWritten::Always;

inline constexpr TProperty<M> kManager[] = {
    Boolean<&M::CaseSensitive>("CaseSensitive"),
    Boolean<&M::EnforceConstraints>("EnforceConstraints"),
    UInt32<&M::Locale>("Locale"),
    Boolean<&M::UpdatesRegistry>("UpdatesRegistry"),
    Boolean<&M::Round2Scale>("Round2Scale"),
    Boolean<&M::CheckPrecision>("CheckPrecision"),
    Boolean<&M::StrsTrim2Len>("StrsTrim2Len"),
    Boolean<&M::CheckNotNull>("CheckNotNull"),
    Boolean<&M::CheckReadOnly>("CheckReadOnly"),
};

inline constexpr TProperty<T> kTable[] = {
    Text<&T::Name>("Name"),
    Text<&T::SourceName>("SourceName"),
    Int32<&T::SourceID>("SourceID"),
    Int32<&T::TabID>("TabID"),
    Boolean<&T::CaseSensitive>("CaseSensitive"),
    Boolean<&T::EnforceConstraints>("EnforceConstraints"),
    UInt32<&T::Locale>("Locale"),
    Int32<&T::MinimumCapacity>("MinimumCapacity"),
    Boolean<&T::Nested>("Nested"),
    Boolean<&T::Round2Scale>("Round2Scale"),
    Boolean<&T::CheckPrecision>("CheckPrecision"),
    Boolean<&T::StrsTrim2Len>("StrsTrim2Len"),
    Boolean<&T::CheckNotNull>("CheckNotNull"),
    Boolean<&T::CheckReadOnly>("CheckReadOnly"),
    Int32<&T::InlineDataSize>("InlineDataSize"),
};

inline constexpr TProperty<C> kColumn[] = {
    Text<&C::Name>("Name"),
    Text<&C::SourceName>("SourceName"),
    Int32<&C::SourceID>("SourceID", kAlways),
    DataType<&C::DataType>("DataType", kAlways),
    Int32<&C::Precision>("Precision"),
    Int32<&C::Scale>("Scale"),
    Int32<&C::Size>("Size"),
    Flag<&C::Attributes, caSearchable>("Searchable"),
    Flag<&C::Attributes, caAllowNull>("AllowNull"),
    Flag<&C::Attributes, caFixedLen>("FixedLen"),
    Flag<&C::Attributes, caBlobData>("BlobData"),
    Flag<&C::Attributes, caReadOnly>("ReadOnly"),
    Flag<&C::Attributes, caAutoInc>("AutoInc"),
    Flag<&C::Attributes, caROWID>("ROWID"),
    Flag<&C::Attributes, caDefault>("Default"),
    Flag<&C::Attributes, caRowVersion>("RowVersion"),
    Flag<&C::Attributes, caInternal>("Internal"),
    Flag<&C::Attributes, caCalculated>("Calculated"),
    Flag<&C::Attributes, caVolatile>("Volatile"),
    Flag<&C::Attributes, caUnnamed>("Unnamed"),
    Flag<&C::Attributes, caVirtual>("Virtual"),
    Flag<&C::Attributes, caBase>("Base"),
    Flag<&C::Attributes, caExpr>("Expr"),
    Boolean<&C::AutoIncrement>("AutoIncrement"),
    Int32<&C::AutoIncrementSeed>("AutoIncrementSeed"),
    Int32<&C::AutoIncrementStep>("AutoIncrementStep"),
    Text<&C::Caption>("Caption"),
    Text<&C::Expression>("Expression"),
    Flag<&C::Options, coAllowNull>("OAllowNull"),
    Flag<&C::Options, coUnique>("OUnique"),
    Flag<&C::Options, coReadOnly>("OReadOnly"),
    Flag<&C::Options, coInUpdate>("OInUpdate"),
    Flag<&C::Options, coInWhere>("OInWhere"),
    Flag<&C::Options, coInKey>("OInKey"),
    Flag<&C::Options, coAfterInsChanged>("OAfterInsChanged"),
    Flag<&C::Options, coAfterUpdChanged>("OAfterUpdChanged"),
    Text<&C::OriginTabName>("OriginTabName"),
    Text<&C::OriginColName>("OriginColName"),
    DataType<&C::SourceDataType>("SourceDataType"),
    Int32<&C::SourcePrecision>("SourcePrecision"),
    Int32<&C::SourceScale>("SourceScale"),
    Int32<&C::SourceSize>("SourceSize"),
    Text<&C::SourceDataTypeName>("SourceDataTypeName"),
    Text<&C::SourceDirectory>("SourceDirectory"),
    Text<&C::SourceGenerator>("SourceGenerator"),
};

inline constexpr TProperty<R> kRow[] = {
    UInt32<&R::RowID>(kRowID, kAlways),
    RowState<&R::RowState>("RowState"),
    RowState<&R::RowPriorState>("RowPriorState"),
};

inline constexpr TProperty<M> kUpdatesJournal[] = {
    UInt32<&M::SavePoint>("SavePoint"),
};

inline constexpr TProperty<X> kChange[] = {
    Int32<&X::TabID>("TabID", kAlways),
    UInt32<&X::RowID>("RowID", kAlways),
    UInt32<&X::ChangeNumber>("ChangeNumber", kAlways),
};

}  // namespace properties

// Each object with properties: its name (FDBinaryFormat.h) and its table above.
inline constexpr TObjectFormat<TFDStorage> kManagerFormat{fdbinary::kManager, properties::kManager};
inline constexpr TObjectFormat<TFDStorageTable> kTableFormat{fdbinary::kTable, properties::kTable};
inline constexpr TObjectFormat<TFDStorageColumn> kColumnFormat{fdbinary::kColumn, properties::kColumn};
inline constexpr TObjectFormat<TFDStorageRow> kRowFormat{fdbinary::kRow, properties::kRow};
inline constexpr TObjectFormat<TFDStorage> kUpdatesJournalFormat{fdbinary::kUpdatesJournal,
                                                                 properties::kUpdatesJournal};
inline constexpr TObjectFormat<TFDStorageChange> kChangeFormat{fdbinary::kChange, properties::kChange};

// A row's versions, in the order they are written: each an object of its name.
struct TRowVersion {
  std::string_view Name;
  std::optional<TFDRowValues> TFDStorageRow::*Member;
};
inline constexpr std::array<TRowVersion, 3> kRowVersions = {{{"Original", &TFDStorageRow::Original},
                                                             {"Current", &TFDStorageRow::Current},
                                                             {"Proposed", &TFDStorageRow::Proposed}}};

}  // namespace corvalis::db::fdbinary
