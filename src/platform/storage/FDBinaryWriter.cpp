#include "platform/storage/FDBinaryWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <type_traits>
#include <unordered_map>

#include "platform/storage/FDBinaryFormat.h"
#include "platform/storage/FDBinaryProperties.h"
#include "platform/text/Utf8.h"

namespace corvalis::db {

namespace {

using namespace fdbinary;

// The stream is written in pieces, so that what was written is never moved: the first of
// kFirstPieceSize, each next one twice the size of the one before up to kLargestPieceSize (or
// the size of one value, when larger). Growing as a buffer would keeps the allocator's
// behaviour that of a growing buffer: large blocks it hands out are kept for the next stream.
constexpr std::size_t kFirstPieceSize = 64 * 1024;
constexpr std::size_t kLargestPieceSize = 1024 * 1024;

// A dictionary name that every row uses, its index looked up once, at its first use (names
// take their indexes in the order of first use, so the first use must stay where it is).
struct TCachedName {
  explicit TCachedName(std::string_view text) : Text(text) {}
  std::string_view Text;
  int Index = -1;
};

class TWriter {
public:
  std::string Write(const TFDStorage& s) {
    WriteHead(s);
    for (const auto& table : s.Tables) {
      WriteTableHead(table);
      for (const auto& row : table.Rows) WriteRow(table, row);
      WriteTableTail();
    }
    WriteTail(s);
    return Joined();
  }

  // The pieces in stream order: the header and the manager's properties up to the table list;
  // a table up to its rows; its rows; the end of the table; the rest.
  void WriteHead(const TFDStorage& s) {
    Raw(kMagic.data(), kMagic.size());
    U16(s.Version);
    U16(0);  // the gap
    U32(0);  // dictionary offset, set at the end
    Begin(kManager);
    WriteProperties(s, kManagerFormat);
    Begin(kTableList);
  }

  void WriteTail(const TFDStorage& s) {
    End();
    Begin(kRelationList);
    End();
    if (s.UpdatesRegistry) {
      Begin(kUpdatesJournal);
      WriteProperties(s, kUpdatesJournalFormat);
      Begin(kChanges);
      for (const auto& change : s.Changes) {
        Begin(kChange);
        WriteProperties(change, kChangeFormat);
        End();
      }
      End();
      End();
    }
    End();
    const auto offset = static_cast<std::uint32_t>(Written());
    for (std::size_t i = 0; i < 4; ++i) FPieces.front().Bytes[kDictionaryAt + i] = static_cast<char>(offset >> (8 * i));
    for (const auto& name : FNames) {
      const std::u16string units = text::ToUtf16(name);
      if (units.size() * 2 > kMaxNameBytes)
        throw EFDStorageError("Name too long for the dictionary: " + name.substr(0, 64));
      U16(static_cast<std::uint16_t>(units.size() * 2));
      Utf16(units);
    }
    CloseLastPiece();
  }

  // The stream once written: in one string, or handed out piece by piece in order.
  std::string Joined() const {
    std::string stream;
    stream.reserve(Written());
    for (const auto& piece : FPieces) stream.append(piece.Bytes.get(), piece.Size);
    return stream;
  }
  void HandOut(const std::function<void(std::string_view)>& take) const {
    for (const auto& piece : FPieces) take(std::string_view(piece.Bytes.get(), piece.Size));
  }

  void WriteTableHead(const TFDStorageTable& t) {
    if (t.Columns.size() > kMaxColumns) throw EFDStorageError("Too many columns for a binary storage stream");
    Begin(kTable);
    WriteProperties(t, kTableFormat);
    Begin(kColumnList);
    for (const auto& column : t.Columns) {
      Begin(kColumn);
      WriteProperties(column, kColumnFormat);
      End();
    }
    End();
    Begin(kConstraintList);
    End();
    Begin(kViewList);
    End();
    Begin(kRowList);
  }

  void WriteTableTail() {
    End();
    End();
  }

  void WriteRow(const TFDStorageTable& t, const TFDStorageRow& r) {
    Begin(FRowName);
    WriteProperties(r, kRowFormat, FRowPropertyIndexes.data());
    for (std::size_t i = 0; i < kRowVersions.size(); ++i)
      if (const auto& version = r.*kRowVersions[i].Member) WriteValues(t, FVersionNames[i], *version);
    End();
  }

  // An unchanged row (its Original version alone) written a value at a time: the bytes
  // WriteRow writes for it when the values come in WriteValues' order.
  void BeginUnchangedRow(std::uint32_t rowID) {
    TFDStorageRow row;
    row.RowID = rowID;
    Begin(FRowName);
    WriteProperties(row, kRowFormat, FRowPropertyIndexes.data());
    static_assert(kRowVersions[0].Member == &TFDStorageRow::Original);
    Begin(FVersionNames[0]);
  }
  template <class T>
  void PutValue(const TFDStorageColumn& c, std::uint16_t column, const T& value) {
    U16(column);
    Put(c, value);
  }
  void EndUnchangedRow() {
    End();
    End();
  }

private:
  // ---- bytes ----
  // The next `size` bytes of the stream, to be filled by the caller.
  char* Claim(std::size_t size) {
    if (static_cast<std::size_t>(FEnd - FAt) < size) AddPiece(size);
    char* at = FAt;
    FAt += size;
    return at;
  }
  void AddPiece(std::size_t size) {
    if (!FPieces.empty()) FWritten += CloseLastPiece();
    const std::size_t room =
        std::max(std::min(kFirstPieceSize << std::min<std::size_t>(FPieces.size(), 8), kLargestPieceSize), size);
    FPieces.push_back({std::unique_ptr<char[]>(new char[room]), 0});  // left uninitialized
    FAt = FPieces.back().Bytes.get();
    FEnd = FAt + room;
  }
  // Sets the last piece's size to what it holds, and returns it.
  std::size_t CloseLastPiece() {
    TPiece& last = FPieces.back();
    return last.Size = static_cast<std::size_t>(FAt - last.Bytes.get());
  }
  std::size_t Written() const {
    return FPieces.empty() ? 0 : FWritten + static_cast<std::size_t>(FAt - FPieces.back().Bytes.get());
  }
  template <class T>
  void LittleEndian(T value) {
    char* at = Claim(sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &value, sizeof value);
    } else {
      for (std::size_t i = 0; i < sizeof value; ++i) at[i] = static_cast<char>(value >> (8 * i));
    }
  }
  void U8(std::uint8_t value) { *Claim(1) = static_cast<char>(value); }
  void U16(std::uint16_t value) { LittleEndian(value); }
  void U32(std::uint32_t value) { LittleEndian(value); }
  void U64(std::uint64_t value) { LittleEndian(value); }
  void Raw(const void* bytes, std::size_t size) {
    if (size > 0) std::memcpy(Claim(size), bytes, size);
  }
  void Utf16(std::u16string_view units) {
    if constexpr (std::endian::native == std::endian::little) {
      Raw(units.data(), units.size() * 2);
    } else {
      for (const char16_t unit : units) U16(static_cast<std::uint16_t>(unit));
    }
  }
  void Counted(std::string_view bytes) {
    if (bytes.size() > 0xFFFFFFFFu) throw EFDStorageError("Value too long for a binary storage stream");
    U32(static_cast<std::uint32_t>(bytes.size()));
    Raw(bytes.data(), bytes.size());
  }
  void WideCounted(std::u16string_view units) {
    if (units.size() > 0x7FFFFFFFu) throw EFDStorageError("Value too long for a binary storage stream");
    U32(static_cast<std::uint32_t>(units.size() * 2));
    Utf16(units);
  }

  // ---- dictionary and tokens ----
  std::uint16_t Index(std::string_view name) {
    if (const auto found = FIndex.find(name); found != FIndex.end()) return found->second;
    // A low byte of FE or FF would read as a marker: such indexes hold placeholders.
    while (IsMarkerIndex(FNames.size())) FNames.emplace_back(PlaceholderAt(FNames.size()));
    if (FNames.size() >= kMaxNames) throw EFDStorageError("Too many names for the dictionary");
    const auto index = static_cast<std::uint16_t>(FNames.size());
    FNames.emplace_back(name);
    FIndex.emplace(std::string(name), index);
    return index;
  }
  std::uint16_t Index(TCachedName& name) {
    if (name.Index < 0) name.Index = Index(name.Text);
    return static_cast<std::uint16_t>(name.Index);
  }
  void BeginObject(std::uint16_t index, std::string_view name) {
    if (index > kMaxObjectNameIndex)
      throw EFDStorageError("Object name beyond the first 254 dictionary names: " + std::string(name));
    char* at = Claim(2);
    at[0] = static_cast<char>(kObjectBegin);
    at[1] = static_cast<char>(index);
  }
  void Begin(std::string_view name) { BeginObject(Index(name), name); }
  void Begin(TCachedName& name) { BeginObject(Index(name), name.Text); }
  void End() { U8(kObjectEnd); }

  // ---- properties ----
  // The object's properties that are not at their defaults, in `format`'s order. `indexes`,
  // when given, keeps each property's name index once it has one (-1 before).
  template <class TObject>
  void WriteProperties(const TObject& object, const TObjectFormat<TObject>& format, int* indexes = nullptr) {
    for (std::size_t i = 0; i < format.Properties.size(); ++i) {
      const TProperty<TObject>& property = format.Properties[i];
      if (property.Written == TWritten::UnlessDefault && property.IsDefault(object)) continue;
      WriteProperty(property.Wire, property.Name, property.Get(object), indexes ? &indexes[i] : nullptr);
    }
  }
  void WriteProperty(TWire wire, std::string_view name, const TWireValue& value, int* index) {
    const auto nameIndex = [&] {
      if (!index) return Index(name);
      if (*index < 0) *index = Index(name);
      return static_cast<std::uint16_t>(*index);
    };
    switch (wire) {
      case TWire::Boolean:
        U16(nameIndex());
        U8(std::get<bool>(value) ? 1 : 0);
        return;
      case TWire::Int32:
        U16(nameIndex());
        U32(static_cast<std::uint32_t>(std::get<std::int32_t>(value)));
        return;
      case TWire::UInt32:
        U16(nameIndex());
        U32(std::get<std::uint32_t>(value));
        return;
      case TWire::Text: {
        const std::u16string units = text::ToUtf16(std::get<std::string_view>(value));
        U16(nameIndex());
        WideCounted(units);
        return;
      }
      case TWire::DataType: return EnumProperty(nameIndex, FDDataTypeName(std::get<TFDDataType>(value)));
      case TWire::RowState: return EnumProperty(nameIndex, FDRowStateName(std::get<TFDRowState>(value)));
    }
  }
  template <class NameIndex>
  void EnumProperty(const NameIndex& nameIndex, std::string_view valueName) {
    const std::uint16_t value = Index(valueName);  // the value's name is registered first
    U16(nameIndex());
    U16(value);
  }

  void WriteValues(const TFDStorageTable& t, TCachedName& name, const TFDRowValues& values) {
    Begin(name);
    for (const bool large : {false, true}) {
      // Columns in their order within each group, whatever order the content lists them in.
      FOrder.clear();
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto column = values[i].first;
        if (column >= t.Columns.size()) throw EFDStorageError("Row value for a column that does not exist");
        if (IsFDLargeType(t.Columns[column].DataType) == large) FOrder.push_back(i);
      }
      const auto byColumn = [&](std::size_t a, std::size_t b) { return values[a].first < values[b].first; };
      if (!std::is_sorted(FOrder.begin(), FOrder.end(), byColumn))  // as a rule they come sorted
        std::stable_sort(FOrder.begin(), FOrder.end(), byColumn);
      for (const std::size_t i : FOrder) {
        const std::uint16_t column = values[i].first;
        const TFDValue& value = values[i].second;
        if (value.index() == 0) continue;  // null: absent
        const TFDStorageColumn& c = t.Columns[column];
        std::visit(
            [&](const auto& alternative) {
              using T = std::decay_t<decltype(alternative)>;
              if constexpr (std::is_same_v<T, std::string>) PutValue(c, column, std::string_view(alternative));
              else if constexpr (std::is_same_v<T, std::u16string>)
                PutValue(c, column, std::u16string_view(alternative));
              else if constexpr (!std::is_same_v<T, std::monostate>) PutValue(c, column, alternative);
            },
            value);
      }
    }
    End();
  }

  // ---- values, one writer per TFDValue alternative ----
  // Fails unless the column's data type is written in `form`.
  static void Expect(const TFDStorageColumn& c, TValueForm form) {
    if (ValueFormOf(c.DataType) != form) Misfit(c);
  }
  [[noreturn]] static void Misfit(const TFDStorageColumn& c) {
    const std::string type(FDDataTypeName(c.DataType));
    if (ValueFormOf(c.DataType) == TValueForm::None)
      throw EFDStorageError("Values of data type " + type + " cannot be written");
    throw EFDStorageError("Value of column " + c.Name + " does not fit its data type " + type);
  }

  void Put(const TFDStorageColumn& c, bool value) {
    Expect(c, TValueForm::Boolean);
    U16(value ? kTrueValue : kFalseValue);
  }
  void Put(const TFDStorageColumn& c, std::int64_t value) { Put(c, static_cast<std::uint64_t>(value)); }
  void Put(const TFDStorageColumn& c, std::uint64_t value) {
    using F = TValueForm;
    switch (ValueFormOf(c.DataType)) {
      case F::Int8:
      case F::UInt8: U8(static_cast<std::uint8_t>(value)); return;
      case F::Int16:
      case F::UInt16: U16(static_cast<std::uint16_t>(value)); return;
      case F::Int32:
      case F::UInt32: U32(static_cast<std::uint32_t>(value)); return;
      case F::Int64:
      case F::UInt64: U64(value); return;
      default: Misfit(c);
    }
  }
  void Put(const TFDStorageColumn& c, float value) {
    Expect(c, TValueForm::Single);
    U32(std::bit_cast<std::uint32_t>(value));
  }
  void Put(const TFDStorageColumn& c, double value) {
    Expect(c, TValueForm::Double);
    U64(std::bit_cast<std::uint64_t>(value));
  }
  void Put(const TFDStorageColumn& c, const TFDExtended& value) {
    Expect(c, TValueForm::Extended);
    Raw(value.Bytes.data(), value.Bytes.size());
  }
  void Put(const TFDStorageColumn& c, TCurrency value) {
    Expect(c, TValueForm::Currency);
    U64(static_cast<std::uint64_t>(value.Units));
  }
  void Put(const TFDStorageColumn& c, const TBcd& value) {
    Expect(c, TValueForm::Bcd);
    Bcd(value);
  }
  void Put(const TFDStorageColumn& c, const TSQLTimeStamp& stamp) {
    Expect(c, TValueForm::TimeStamp);
    U16(static_cast<std::uint16_t>(stamp.Year));
    U16(stamp.Month);
    U16(stamp.Day);
    U16(stamp.Hour);
    U16(stamp.Minute);
    U16(stamp.Second);
    U32(stamp.Fractions);
  }
  void Put(const TFDStorageColumn& c, const TFDGuid& value) {
    Expect(c, TValueForm::Guid);
    Raw(value.Bytes.data(), value.Bytes.size());
  }
  void Put(const TFDStorageColumn& c, std::string_view bytes) {
    Expect(c, TValueForm::Bytes);
    Counted(bytes);
  }
  void Put(const TFDStorageColumn& c, std::u16string_view units) {
    Expect(c, TValueForm::Utf16);
    WideCounted(units);
  }

  // Length, precision, sign and scale, digits two per byte, most significant first; the
  // precision is the value's own (at least its scale), not the column's.
  void Bcd(const TBcd& value) {
    const std::string& digits = value.Digits();
    const auto scale = static_cast<std::size_t>(value.Scale());
    const std::size_t zeros = scale > digits.size() ? scale - digits.size() : 0;  // before the digits
    const std::size_t precision = zeros + digits.size();
    if (precision > kMaxBcdPrecision) throw EFDStorageError("BCD value with more than 64 digits: " + value.ToString());
    const std::size_t packed = (precision + 1) / 2;
    char* at = Claim(3 + packed);
    at[0] = static_cast<char>(2 + packed);
    at[1] = static_cast<char>(precision);
    at[2] = static_cast<char>((value.IsNegative() ? 0x80 : 0) | scale);
    std::memset(at + 3, 0, packed);
    for (std::size_t i = 0; i < digits.size(); ++i) {
      const std::size_t nibble = zeros + i;
      at[3 + nibble / 2] = static_cast<char>(at[3 + nibble / 2] | (digits[i] - '0') << (nibble % 2 == 0 ? 4 : 0));
    }
  }

  // The stream: the pieces' first Size bytes each. The pieces before the last hold FWritten
  // bytes; the last one is filled up to FAt, with room up to FEnd (its Size is set at the end).
  struct TPiece {
    std::unique_ptr<char[]> Bytes;
    std::size_t Size;
  };
  std::vector<TPiece> FPieces;
  char* FAt = nullptr;
  char* FEnd = nullptr;
  std::size_t FWritten = 0;
  std::vector<std::string> FNames;
  // Looked up by view: every property of every row asks for its name's index.
  struct TNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::uint16_t, TNameHash, std::equal_to<>> FIndex;
  TCachedName FRowName{kRow};
  std::array<int, std::size(properties::kRow)> FRowPropertyIndexes = [] {
    std::array<int, std::size(properties::kRow)> indexes{};
    indexes.fill(-1);
    return indexes;
  }();
  std::array<TCachedName, kRowVersions.size()> FVersionNames{
      TCachedName(kRowVersions[0].Name), TCachedName(kRowVersions[1].Name), TCachedName(kRowVersions[2].Name)};
  std::vector<std::size_t> FOrder;
};

}  // namespace

std::string WriteFDBinary(const TFDStorage& storage) { return TWriter().Write(storage); }

struct TFDBinaryTableWriter::TState {
  TWriter Writer;
  std::vector<std::uint16_t> Order;  // the columns in the order a row's values are written
  std::vector<std::size_t> PlaceOf;  // each column's place in Order
  std::size_t NextPlace = 0;         // the open row's next value takes this place or a later one
};

TFDBinaryTableWriter::TFDBinaryTableWriter(TFDStorage head)
    : FHead(std::move(head)), FState(std::make_unique<TState>()) {
  if (FHead.Tables.size() != 1) throw EFDStorageError("A stream written row by row holds one table");
  const auto& columns = FHead.Tables[0].Columns;
  FState->Writer.WriteHead(FHead);
  FState->Writer.WriteTableHead(FHead.Tables[0]);
  FState->PlaceOf.resize(columns.size());
  for (const bool large : {false, true})
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (IsFDLargeType(columns[c].DataType) == large) {
        FState->PlaceOf[c] = FState->Order.size();
        FState->Order.push_back(static_cast<std::uint16_t>(c));
      }
}

TFDBinaryTableWriter::~TFDBinaryTableWriter() = default;

void TFDBinaryTableWriter::AddRow(const TFDStorageRow& row) { FState->Writer.WriteRow(FHead.Tables[0], row); }

const std::vector<std::uint16_t>& TFDBinaryTableWriter::ValueOrder() const { return FState->Order; }

void TFDBinaryTableWriter::BeginRow(std::uint32_t rowID) {
  FState->Writer.BeginUnchangedRow(rowID);
  FState->NextPlace = 0;
}

template <class T>
void TFDBinaryTableWriter::PutValue(std::uint16_t column, const T& value) {
  const auto& columns = FHead.Tables[0].Columns;
  if (column >= columns.size()) throw EFDStorageError("Row value for a column that does not exist");
  const std::size_t place = FState->PlaceOf[column];
  if (place < FState->NextPlace) throw EFDStorageError("Row values out of stream order");
  FState->NextPlace = place + 1;
  FState->Writer.PutValue(columns[column], column, value);
}

void TFDBinaryTableWriter::Put(std::uint16_t column, bool value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, std::int64_t value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, std::uint64_t value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, float value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, double value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, const TFDExtended& value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, TCurrency value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, const TBcd& value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, const TSQLTimeStamp& value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, const TFDGuid& value) { PutValue(column, value); }
void TFDBinaryTableWriter::Put(std::uint16_t column, std::string_view bytes) { PutValue(column, bytes); }
void TFDBinaryTableWriter::Put(std::uint16_t column, std::u16string_view units) { PutValue(column, units); }

void TFDBinaryTableWriter::EndRow() { FState->Writer.EndUnchangedRow(); }

std::string TFDBinaryTableWriter::Finish() {
  FState->Writer.WriteTableTail();
  FState->Writer.WriteTail(FHead);
  return FState->Writer.Joined();
}

void TFDBinaryTableWriter::Finish(const std::function<void(std::string_view)>& take) {
  FState->Writer.WriteTableTail();
  FState->Writer.WriteTail(FHead);
  FState->Writer.HandOut(take);
}

}  // namespace corvalis::db
