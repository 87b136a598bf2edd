#include "platform/storage/FDBinaryWriter.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "platform/text/Utf8.h"

namespace corvalis::db {

namespace {

class TWriter {
public:
  std::string Write(const TFDStorage& s) {
    WriteHead(s);
    for (const auto& table : s.Tables) {
      WriteTableHead(table);
      for (const auto& row : table.Rows) WriteRow(table, row);
      WriteTableTail();
    }
    return WriteTail(s);
  }

  // The pieces in stream order: the header and the manager's properties up to the table list;
  // a table up to its rows; its rows; the end of the table; the rest.
  void WriteHead(const TFDStorage& s) {
    FOut.reserve(4096);
    FOut.append("ADBS", 4);
    U16(s.Version);
    U16(0);
    U32(0);  // dictionary offset, set below
    Begin("Manager");
    Bool("CaseSensitive", s.CaseSensitive, true);
    Bool("EnforceConstraints", s.EnforceConstraints, true);
    U32Prop("Locale", s.Locale, 0);
    Bool("UpdatesRegistry", s.UpdatesRegistry, false);
    CheckProperties(s);
    Begin("TableList");
  }

  // The value checks that the manager and a table both carry, in their stream order.
  template <class TOwner>
  void CheckProperties(const TOwner& o) {
    Bool("Round2Scale", o.Round2Scale, false);
    Bool("CheckPrecision", o.CheckPrecision, false);
    Bool("StrsTrim2Len", o.StrsTrim2Len, false);
    Bool("CheckNotNull", o.CheckNotNull, true);
    Bool("CheckReadOnly", o.CheckReadOnly, true);
  }

  std::string WriteTail(const TFDStorage& s) {
    End();
    Begin("RelationList");
    End();
    if (s.UpdatesRegistry) {
      Begin("UpdatesJournal");
      U32Prop("SavePoint", s.SavePoint, 0);
      Begin("Changes");
      for (const auto& change : s.Changes) {
        Begin("Change");
        I32Prop("TabID", change.TabID);
        U32Prop("RowID", change.RowID);
        U32Prop("ChangeNumber", change.ChangeNumber);
        End();
      }
      End();
      End();
    }
    End();
    const auto offset = static_cast<std::uint32_t>(FOut.size());
    for (int i = 0; i < 4; ++i) FOut[8 + i] = static_cast<char>(offset >> (8 * i));
    for (const auto& name : FNames) {
      const std::u16string units = text::ToUtf16(name);
      if (units.size() * 2 > 0xFFFF) throw EFDStorageError("Name too long for the dictionary: " + name.substr(0, 64));
      U16(static_cast<std::uint16_t>(units.size() * 2));
      Utf16(units);
    }
    return std::move(FOut);
  }

  void WriteTableHead(const TFDStorageTable& t) {
    if (t.Columns.size() > 0x10000) throw EFDStorageError("Too many columns for a binary storage stream");
    Begin("Table");
    TextProp("Name", t.Name);
    TextProp("SourceName", t.SourceName);
    I32Prop("SourceID", t.SourceID, 0);
    I32Prop("TabID", t.TabID, -1);
    Bool("CaseSensitive", t.CaseSensitive, true);
    Bool("EnforceConstraints", t.EnforceConstraints, true);
    U32Prop("Locale", t.Locale, 0);
    I32Prop("MinimumCapacity", t.MinimumCapacity, 0);
    Bool("Nested", t.Nested, false);
    CheckProperties(t);
    I32Prop("InlineDataSize", t.InlineDataSize, 0);
    Begin("ColumnList");
    for (const auto& column : t.Columns) WriteColumn(column);
    End();
    Begin("ConstraintList");
    End();
    Begin("ViewList");
    End();
    Begin("RowList");
  }

  void WriteTableTail() {
    End();
    End();
  }

  void WriteRow(const TFDStorageTable& t, const TFDStorageRow& r) {
    Begin("Row");
    U32Prop("RowID", r.RowID);
    if (r.RowState != TFDRowState::rsUnchanged) EnumProp("RowState", FDRowStateName(r.RowState));
    if (r.RowPriorState != TFDRowState::rsDetached) EnumProp("RowPriorState", FDRowStateName(r.RowPriorState));
    if (r.Original) WriteValues(t, "Original", *r.Original);
    if (r.Current) WriteValues(t, "Current", *r.Current);
    if (r.Proposed) WriteValues(t, "Proposed", *r.Proposed);
    End();
  }

private:
  // ---- bytes ----
  void U8(std::uint8_t value) { FOut.push_back(static_cast<char>(value)); }
  void U16(std::uint16_t value) {
    U8(static_cast<std::uint8_t>(value));
    U8(static_cast<std::uint8_t>(value >> 8));
  }
  void U32(std::uint32_t value) {
    U16(static_cast<std::uint16_t>(value));
    U16(static_cast<std::uint16_t>(value >> 16));
  }
  void U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value));
    U32(static_cast<std::uint32_t>(value >> 32));
  }
  void Utf16(std::u16string_view units) {
    for (const char16_t unit : units) U16(static_cast<std::uint16_t>(unit));
  }
  void Counted(std::string_view bytes) {
    if (bytes.size() > 0xFFFFFFFFu) throw EFDStorageError("Value too long for a binary storage stream");
    U32(static_cast<std::uint32_t>(bytes.size()));
    FOut.append(bytes);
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
    while ((FNames.size() & 0xFF) >= 0xFE) FNames.push_back((FNames.size() & 0xFF) == 0xFE ? "<end>" : "<begin>");
    if (FNames.size() > 0xFFFF) throw EFDStorageError("Too many names for the dictionary");
    const auto index = static_cast<std::uint16_t>(FNames.size());
    FNames.emplace_back(name);
    FIndex.emplace(std::string(name), index);
    return index;
  }
  void Begin(std::string_view name) {
    const std::uint16_t index = Index(name);
    if (index > 0xFF) throw EFDStorageError("Object name beyond the first 254 dictionary names: " + std::string(name));
    U8(0xFF);
    U8(static_cast<std::uint8_t>(index));
  }
  void End() { U8(0xFE); }
  void Property(std::string_view name) { U16(Index(name)); }

  void Bool(std::string_view name, bool value, bool byDefault) {
    if (value == byDefault) return;
    Property(name);
    U8(value ? 1 : 0);
  }
  void I32Prop(std::string_view name, std::int32_t value) {
    Property(name);
    U32(static_cast<std::uint32_t>(value));
  }
  void I32Prop(std::string_view name, std::int32_t value, std::int32_t byDefault) {
    if (value != byDefault) I32Prop(name, value);
  }
  void U32Prop(std::string_view name, std::uint32_t value) {
    Property(name);
    U32(value);
  }
  void U32Prop(std::string_view name, std::uint32_t value, std::uint32_t byDefault) {
    if (value != byDefault) U32Prop(name, value);
  }
  void TextProp(std::string_view name, const std::string& value) {
    if (value.empty()) return;
    Property(name);
    WideCounted(text::ToUtf16(value));
  }
  void EnumProp(std::string_view name, std::string_view valueName) {
    const std::uint16_t value = Index(valueName);  // the value's name is registered first
    Property(name);
    U16(value);
  }

  // ---- objects ----
  void WriteColumn(const TFDStorageColumn& c) {
    Begin("Column");
    TextProp("Name", c.Name);
    TextProp("SourceName", c.SourceName);
    I32Prop("SourceID", c.SourceID);
    EnumProp("DataType", FDDataTypeName(c.DataType));
    I32Prop("Precision", c.Precision, 0);
    I32Prop("Scale", c.Scale, 0);
    I32Prop("Size", c.Size, 0);
    for (std::size_t i = 0; i < kFDColumnAttributeNames.size(); ++i)
      Bool(kFDColumnAttributeNames[i], (c.Attributes >> i & 1) != 0, false);
    Bool("AutoIncrement", c.AutoIncrement, false);
    I32Prop("AutoIncrementSeed", c.AutoIncrementSeed, 1);
    I32Prop("AutoIncrementStep", c.AutoIncrementStep, 1);
    TextProp("Caption", c.Caption);
    TextProp("Expression", c.Expression);
    for (std::size_t i = 0; i < kFDColumnOptionNames.size(); ++i)
      Bool(kFDColumnOptionNames[i], (c.Options >> i & 1) != 0, false);
    TextProp("OriginTabName", c.OriginTabName);
    TextProp("OriginColName", c.OriginColName);
    if (c.SourceDataType != TFDDataType::dtUnknown) EnumProp("SourceDataType", FDDataTypeName(c.SourceDataType));
    I32Prop("SourcePrecision", c.SourcePrecision, 0);
    I32Prop("SourceScale", c.SourceScale, 0);
    I32Prop("SourceSize", c.SourceSize, 0);
    TextProp("SourceDataTypeName", c.SourceDataTypeName);
    TextProp("SourceDirectory", c.SourceDirectory);
    TextProp("SourceGenerator", c.SourceGenerator);
    End();
  }

  void WriteValues(const TFDStorageTable& t, std::string_view name, const TFDRowValues& values) {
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
        if (values[i].second.index() == 0) continue;  // null: absent
        U16(values[i].first);
        WriteValue(t.Columns[values[i].first], values[i].second);
      }
    }
    End();
  }

  template <class T>
  const T& As(const TFDStorageColumn& c, const TFDValue& value) {
    if (const auto* typed = std::get_if<T>(&value)) return *typed;
    throw EFDStorageError("Value of column " + c.Name + " does not fit its data type " +
                          std::string(FDDataTypeName(c.DataType)));
  }

  void WriteValue(const TFDStorageColumn& c, const TFDValue& v) {
    using enum TFDDataType;
    switch (c.DataType) {
      case dtBoolean: U16(As<bool>(c, v) ? 0xFFFF : 0); return;
      case dtSByte:
      case dtByte: U8(static_cast<std::uint8_t>(Integer(c, v))); return;
      case dtInt16:
      case dtUInt16: U16(static_cast<std::uint16_t>(Integer(c, v))); return;
      case dtInt32:
      case dtUInt32:
      case dtDate:
      case dtTime: U32(static_cast<std::uint32_t>(Integer(c, v))); return;
      case dtInt64:
      case dtUInt64: U64(Integer(c, v)); return;
      case dtSingle: U32(std::bit_cast<std::uint32_t>(As<float>(c, v))); return;
      case dtDouble:
      case dtDateTime: U64(std::bit_cast<std::uint64_t>(As<double>(c, v))); return;
      case dtExtended: FOut.append(reinterpret_cast<const char*>(As<TFDExtended>(c, v).Bytes.data()), 10); return;
      case dtCurrency: U64(static_cast<std::uint64_t>(As<TCurrency>(c, v).Units)); return;
      case dtBCD:
      case dtFmtBCD: Bcd(As<TBcd>(c, v)); return;
      case dtDateTimeStamp: {
        const auto& stamp = As<TSQLTimeStamp>(c, v);
        U16(static_cast<std::uint16_t>(stamp.Year));
        U16(stamp.Month);
        U16(stamp.Day);
        U16(stamp.Hour);
        U16(stamp.Minute);
        U16(stamp.Second);
        U32(stamp.Fractions);
        return;
      }
      case dtGUID: FOut.append(reinterpret_cast<const char*>(As<TFDGuid>(c, v).Bytes.data()), 16); return;
      case dtAnsiString:
      case dtMemo:
      case dtByteString:
      case dtBlob:
      case dtHBlob:
      case dtHMemo:
      case dtHBFile: Counted(As<std::string>(c, v)); return;
      case dtWideString:
      case dtWideMemo:
      case dtXML:
      case dtWideHMemo: WideCounted(As<std::u16string>(c, v)); return;
      default:
        throw EFDStorageError("Values of data type " + std::string(FDDataTypeName(c.DataType)) + " cannot be written");
    }
  }

  std::uint64_t Integer(const TFDStorageColumn& c, const TFDValue& v) {
    if (const auto* s = std::get_if<std::int64_t>(&v)) return static_cast<std::uint64_t>(*s);
    return As<std::uint64_t>(c, v);
  }

  // Length, precision, sign and scale, digits two per byte, most significant first; the
  // precision is the value's own (at least its scale), not the column's.
  void Bcd(const TBcd& value) {
    std::string digits = value.Digits();
    if (value.Scale() > static_cast<int>(digits.size()))
      digits.insert(0, static_cast<std::size_t>(value.Scale()) - digits.size(), '0');
    if (digits.size() > 64) throw EFDStorageError("BCD value with more than 64 digits: " + value.ToString());
    const auto precision = static_cast<std::uint8_t>(digits.size());
    U8(static_cast<std::uint8_t>(2 + (precision + 1) / 2));
    U8(precision);
    U8(static_cast<std::uint8_t>((value.IsNegative() ? 0x80 : 0) | value.Scale()));
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int high = digits[i] - '0';
      const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
      U8(static_cast<std::uint8_t>(high << 4 | low));
    }
  }

  std::string FOut;
  std::vector<std::string> FNames;
  // Looked up by view: every property of every row asks for its name's index.
  struct TNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::uint16_t, TNameHash, std::equal_to<>> FIndex;
  std::vector<std::size_t> FOrder;
};

}  // namespace

std::string WriteFDBinary(const TFDStorage& storage) { return TWriter().Write(storage); }

struct TFDBinaryTableWriter::TState {
  TWriter Writer;
};

TFDBinaryTableWriter::TFDBinaryTableWriter(TFDStorage head)
    : FHead(std::move(head)), FState(std::make_unique<TState>()) {
  if (FHead.Tables.size() != 1) throw EFDStorageError("A stream written row by row holds one table");
  FState->Writer.WriteHead(FHead);
  FState->Writer.WriteTableHead(FHead.Tables[0]);
}

TFDBinaryTableWriter::~TFDBinaryTableWriter() = default;

void TFDBinaryTableWriter::AddRow(const TFDStorageRow& row) { FState->Writer.WriteRow(FHead.Tables[0], row); }

std::string TFDBinaryTableWriter::Finish() {
  FState->Writer.WriteTableTail();
  return FState->Writer.WriteTail(FHead);
}

}  // namespace corvalis::db
