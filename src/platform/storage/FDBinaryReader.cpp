/*
 * Decodes a binary storage stream held in memory into a TFDStorage, in one pass over a window of
 * bytes that each primitive read checks and advances. The header comes first, then the name
 * dictionary at the stream's end, and last the object tree between the two, because tokens in the
 * tree refer to names by dictionary index. Generic walkers split the tree into objects, ends and
 * properties, and pass each to a handler for the object at hand. A table's columns give the types
 * of its row values, so they have to be read before its rows.
 */
#include "platform/storage/FDBinaryReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "platform/storage/FDBinaryFormat.h"
#include "platform/storage/FDBinaryProperties.h"
#include "platform/text/Utf8.h"

namespace corvalis::db {

namespace {

using namespace fdbinary;

// Offsets passed here count from the start of the whole stream, also while the dictionary or the
// object tree is being read.
[[noreturn]] void Fail(const std::string& what, std::size_t offset) {
  throw EFDStorageError("Invalid binary storage stream: " + what + " at offset " + std::to_string(offset));
}

// Expects an even byte count, which callers check first, since the halved size would drop a last
// odd byte. Bytes 41 00 give the unit 0x0041. The casts to uint8_t keep bytes from 0x80 up from
// being sign-extended into the other half.
std::string FromUtf16LE(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
  return text::FromUtf16(units);
}

// Serves one Read call: positions and names are not reset afterwards. It views the stream and
// refers to the budget, so both must outlive it.
class TReader {
public:
  TReader(std::string_view stream, TFDReadBudget& budget) : FData(stream), FBudget(budget) {}

  TFDStorage Read() {
    // The whole size is charged before anything is parsed, so a stream that fails later has still
    // used up its bytes of the budget.
    Take(FBudget.Bytes, "decoded bytes", 0, FData.size());
    if (FData.size() < kHeaderSize) Fail("stream shorter than its header", FData.size());
    if (FData.substr(0, kMagic.size()) != kMagic) Fail("bad magic (not a binary storage stream)", 0);
    FPos = kVersionAt;
    // The end is moved along with the position, as the reads below check against FEnd and not
    // against the size of the stream.
    FEnd = kHeaderSize;
    TFDStorage storage;
    storage.Version = U16();
    if (storage.Version < kFirstVersion || storage.Version > kLastVersion)
      Fail("unsupported version " + std::to_string(storage.Version), kVersionAt);
    FPos = kDictionaryAt;
    const std::uint32_t dictionary = U32();
    // An offset equal to the stream's size is accepted and means a dictionary without names.
    if (dictionary < kHeaderSize || dictionary > FData.size())
      Fail("dictionary offset " + std::to_string(dictionary) + " outside the stream", kDictionaryAt);
    // Must run before the object tree, whose tokens hold nothing but indexes into these names. It
    // moves both FPos and FEnd, so they are set again below.
    ReadDictionary(dictionary);
    FPos = kHeaderSize;
    // The tree ends where the dictionary begins, so a value with a wrong length cannot run on into
    // the names.
    FEnd = dictionary;
    // Note writes through this pointer, so it has to be set before the first property is read.
    FStorage = &storage;
    ExpectObject(kManager);
    ReadManager(storage);
    if (FPos != FEnd) Fail("data after the manager object", FPos);
    return storage;
  }

private:
  // ---- bytes ----
  void Need(std::size_t count) const {
    // Compares with what is left instead of adding to FPos, as a sum could overflow. This relies
    // on FPos never passing FEnd, or the unsigned difference would wrap to a huge number.
    if (count > FEnd - FPos) Fail("truncated stream (" + std::to_string(count) + " bytes needed)", FPos);
  }
  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(FData[FPos++]);
  }
  std::uint16_t U16() {
    Need(2);
    const auto* p = reinterpret_cast<const unsigned char*>(FData.data() + FPos);
    FPos += 2;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  }
  std::uint32_t U32() {
    Need(4);
    const auto* p = reinterpret_cast<const unsigned char*>(FData.data() + FPos);
    FPos += 4;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::uint64_t U64() {
    // The low half is read in a statement of its own: within one expression the order of two U32
    // calls would be unspecified, and the halves could be swapped.
    const std::uint64_t low = U32();
    return low | static_cast<std::uint64_t>(U32()) << 32;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  // Returns a view into the stream without copying, valid as long as the caller's stream is.
  std::string_view Bytes(std::size_t count) {
    Need(count);
    const auto bytes = FData.substr(FPos, count);
    FPos += count;
    return bytes;
  }
  std::string_view Counted() {  // uint32 byte length, then the bytes
    const std::size_t at = FPos;
    const std::uint32_t length = U32();
    // Bytes would catch this too, but would report the place after the length; here the error
    // names the offset of the length itself.
    if (length > FEnd - FPos) Fail("length " + std::to_string(length) + " beyond the end of the data", at);
    return Bytes(length);
  }
  // Keeps the UTF-16 units as they are, for column values, where Text converts them for
  // properties.
  std::u16string WideCounted() {
    const std::size_t at = FPos;
    const auto bytes = Counted();
    if (bytes.size() % 2 != 0) Fail("odd byte length of a UTF-16 text", at);
    std::u16string units(bytes.size() / 2, u'\0');
    // Copied rather than read through a char16_t pointer, as the text may start at an odd address.
    std::memcpy(units.data(), bytes.data(), bytes.size());  // little-endian host assumed below
    if constexpr (std::endian::native != std::endian::little)
      for (auto& unit : units) unit = static_cast<char16_t>(unit << 8 | unit >> 8);
    return units;
  }
  // The length counts bytes, not characters: a text of three UTF-16 units has length 6.
  std::string Text() {
    const std::size_t at = FPos;
    const auto bytes = Counted();
    if (bytes.size() % 2 != 0) Fail("odd byte length of a text", at);
    return FromUtf16LE(bytes);
  }

  // ---- dictionary ----
  void ReadDictionary(std::size_t offset) {
    FPos = offset;
    FEnd = FData.size();
    // No count of names is stored; entries simply follow each other to the end of the stream. An
    // entry takes at least its two length bytes, so the loop advances even on empty names, which
    // still occupy an index.
    while (FPos < FEnd) {
      if (FNames.size() >= kMaxNames) Fail("dictionary with too many names", FPos);
      const std::size_t at = FPos;
      const std::uint16_t length = U16();
      if (length % 2 != 0) Fail("odd byte length of a dictionary name", at);
      FNames.push_back(FromUtf16LE(Bytes(length)));
    }
  }
  // The reference stays valid through the reading of the tree, because FNames no longer grows once
  // the dictionary is read. `at` is the offset to report, normally that of the token holding the
  // index.
  const std::string& Name(std::size_t index, std::size_t at) const {
    if (index >= FNames.size())
      Fail("dictionary index " + std::to_string(index) + " out of range (" + std::to_string(FNames.size()) + " names)",
           at);
    return FNames[index];
  }

  // ---- tokens ----
  enum class TToken { Begin, End, Property };
  // Looks at one byte and leaves it unread. A property starts with its two-byte name index, low
  // byte first, so an index whose low byte equals a marker would be mistaken for one: 0x01FE is
  // stored as FE 01. The writer fills such indexes with placeholders.
  TToken Peek() {
    Need(1);
    const auto byte = static_cast<std::uint8_t>(FData[FPos]);
    return byte == kObjectBegin ? TToken::Begin : byte == kObjectEnd ? TToken::End : TToken::Property;
  }
  // Skips the marker and reads a one-byte index, unlike the two bytes of a property name, so
  // object names must sit among the dictionary's first entries.
  const std::string& ObjectName() {  // after Peek() gave Begin
    const std::size_t at = FPos;
    FPos += 1;
    return Name(U8(), at);
  }
  void ExpectObject(std::string_view name) {
    const std::size_t at = FPos;
    if (Peek() != TToken::Begin) Fail("object " + std::string(name) + " expected", at);
    if (ObjectName() != name) Fail("object " + std::string(name) + " expected", at);
  }
  [[noreturn]] void Unexpected(const std::string& what, const std::string& name, std::string_view in, std::size_t at) {
    Fail("unknown " + what + " \"" + name + "\" in " + std::string(in), at);
  }
  // Records a deviation that does not stop the reading. A text already noted is not added again,
  // so the same oddity in a thousand rows gives one note.
  void Note(std::string note) {
    if (std::find(FStorage->ReadNotes.begin(), FStorage->ReadNotes.end(), note) == FStorage->ReadNotes.end())
      FStorage->ReadNotes.push_back(std::move(note));
  }

  // ---- properties ----
  // A property of `format`'s object, its name just read: false for a name the object does not
  // have, whose value is left unread. A value equal to the property's default is noted when
  // the writer would leave it out.
  template <class TObject>
  bool ReadProperty(TObject& object, const TObjectFormat<TObject>& format, const std::string& name) {
    const TProperty<TObject>* property = FindProperty(format, name);
    if (!property) return false;
    // Declared here because the wire value of a text is only a view: the string has to live until
    // Set has run.
    std::string text;  // a Text value's
    property->Set(object, WireValue(property->Wire, text));
    // The test looks at the object, so it must come after Set has stored the value.
    if (property->Written == TWritten::UnlessDefault && property->IsDefault(object))
      Note(std::string(format.Name) + "." + name + " written at its default");
    return true;
  }
  // `onProperty` for ReadMembers: each property one of `format`'s.
  template <class TObject>
  auto PropertiesOf(TObject& object, const TObjectFormat<TObject>& format) {
    // Holds references to the object and its format, so the handler must not be used after either
    // is gone.
    return [this, &object, &format](const std::string& name, std::size_t at) {
      if (!ReadProperty(object, format, name)) Unexpected("property", name, format.Name, at);
    };
  }
  TWireValue WireValue(TWire wire, std::string& text) {
    switch (wire) {
      // A Boolean property takes one byte, whereas a Boolean column value takes two (see Value).
      case TWire::Boolean: return Bool();
      case TWire::Int32: return I32();
      case TWire::UInt32: return U32();
      case TWire::Text: text = Text(); return std::string_view(text);
      case TWire::DataType: return DataTypeValue();
      case TWire::RowState: return RowStateValue();
    }
    Fail("property of an unknown kind", FPos);
  }
  bool Bool() { return U8() != 0; }
  // A value written as a dictionary name: `fromName` gives it, or nothing for a name unknown as
  // a `kind`.
  template <class FromName>
  auto NamedValue(FromName fromName, std::string_view kind) {
    const std::size_t at = FPos;
    const auto& name = Name(U16(), at);
    const auto value = fromName(name);
    if (!value) Fail("unknown " + std::string(kind) + " \"" + name + "\"", at);
    return *value;
  }
  TFDDataType DataTypeValue() {
    return NamedValue([](const std::string& name) { return FDDataTypeFromName(name); }, "data type");
  }
  TFDRowState RowStateValue() {
    return NamedValue([](const std::string& name) { return FDRowStateFromName(name); }, "row state");
  }

  // ---- objects ----
  void ReadManager(TFDStorage& s) {
    ReadMembers(
        [&](const std::string& name, std::size_t at) {
          if (name == kTableList) ReadTableList(s);
          else if (name == kRelationList) ReadEmptyList(kRelationList);
          else if (name == kUpdatesJournal) ReadJournal(s);
          else Unexpected("object", name, kManager, at);
        },
        PropertiesOf(s, kManagerFormat));
  }

  // Called with the list's start already read, so the next byte must be its end marker.
  void ReadEmptyList(std::string_view list) {
    const std::size_t at = FPos;
    if (Peek() != TToken::End) Fail(std::string(list) + " with content is not supported", at);
    FPos += 1;
  }

  // An object's members up to its end: `onObject(name, offset)` reads each nested object (its
  // name already read), `onProperty(name, offset)` each property's value.
  template <class OnObject, class OnProperty>
  void ReadMembers(OnObject onObject, OnProperty onProperty) {
    // A nested object's handler must read through that object's own end marker. If it stopped
    // short, the marker would be taken here as the end of the outer object.
    ForEachMember([&](TToken token, std::size_t at) {
      if (token == TToken::Begin) onObject(ObjectName(), at);
      else onProperty(Name(U16(), at), at);
    });
  }

  // Up to an object's end, which it reads: `onMember(token, offset)` with each member's first
  // token still unread.
  template <class OnMember>
  void ForEachMember(OnMember onMember) {
    for (;;) {
      const std::size_t at = FPos;
      // An object that lacks its end marker does not loop forever: Peek fails as truncated once
      // the window is used up.
      const auto token = Peek();
      if (token == TToken::End) {
        FPos += 1;
        return;
      }
      onMember(token, at);
    }
  }

  // The members of an object that holds properties only.
  template <class OnProperty>
  void ReadProperties(std::string_view owner, OnProperty onProperty) {
    ReadMembers([&](const std::string& name, std::size_t at) { Unexpected("object", name, owner, at); }, onProperty);
  }

  // A list object's items up to its end: each must be an object named `item`, which
  // `readItem(offset)` reads.
  template <class ReadItem>
  void ReadList(std::string_view list, std::string_view item, ReadItem readItem) {
    ForEachMember([&](TToken token, std::size_t at) {
      if (token != TToken::Begin) Fail("property in " + std::string(list), at);
      const auto& name = ObjectName();
      if (name != item) Unexpected("object", name, list, at);
      readItem(at);
    });
  }

  void ReadTableList(TFDStorage& s) {
    ReadList(kTableList, kTable, [&](std::size_t at) {
      // Taken before the table is added, so the table that exceeds the limit is never stored.
      Take(FBudget.Tables, "tables", at);
      ReadTable(s.Tables.emplace_back());
    });
  }

  // Members may come in different orders, with one dependency: row values are typed through
  // t.Columns. If the row list came before the column list, the first value would fail with its
  // column index out of range.
  void ReadTable(TFDStorageTable& t) {
    ReadMembers(
        [&](const std::string& name, std::size_t at) {
          if (name == kColumnList) ReadColumnList(t);
          else if (name == kConstraintList) ReadEmptyList(kConstraintList);
          else if (name == kViewList) ReadEmptyList(kViewList);
          else if (name == kRowList) ReadRowList(t);
          else Unexpected("object", name, kTable, at);
        },
        PropertiesOf(t, kTableFormat));
  }

  void ReadColumnList(TFDStorageTable& t) {
    ReadList(kColumnList, kColumn, [&](std::size_t at) {
      if (t.Columns.size() >= kMaxColumns) Fail("too many columns", at);
      // Compared and not subtracted, because this limit holds for each table afresh. With a limit
      // of 3, the fourth column finds three stored and fails. The format's own maximum above
      // applies even to an unbounded budget.
      if (t.Columns.size() >= FBudget.Columns)
        Fail("more columns than the limit of " + std::to_string(FBudget.Columns), at);
      ReadColumn(t.Columns.emplace_back());
    });
  }

  void ReadColumn(TFDStorageColumn& c) { ReadProperties(kColumn, PropertiesOf(c, kColumnFormat)); }

  void ReadRowList(TFDStorageTable& t) {
    // One flag per column, sized once for the whole list. ReadValues hands the flags back all
    // false, so they need no reset between rows or versions.
    FSeen.assign(t.Columns.size(), false);
    ReadList(kRowList, kRow, [&](std::size_t at) {
      // The row has to be stored and read whole before its state can be tested, as the state may
      // follow the values. A skipped row is then removed again, before any limit is charged.
      ReadRow(t, t.Rows.emplace_back());
      if (FBudget.SkipUnchangedRows && t.Rows.back().RowState == TFDRowState::rsUnchanged) {
        const TFDStorageRow& row = t.Rows.back();
        // A version that is present but holds no values passes; the row is refused only when both
        // versions are absent.
        if (!row.Original && !row.Current)
          throw EFDStorageError("Row " + std::to_string(row.RowID) + " (rsUnchanged) has no original values");
        t.Rows.pop_back();
        return;
      }
      Take(FBudget.Rows, "rows", at);
      const TFDStorageRow& row = t.Rows.back();
      // Each version present is charged for its own values: an Original with 5 and a Current with
      // 2 take 7. The writer leaves nulls out, so they add nothing.
      for (const auto* version : {&row.Original, &row.Current, &row.Proposed})
        if (*version) Take(FBudget.Values, "values", at, (*version)->size());
    });
  }

  void ReadRow(const TFDStorageTable& t, TFDStorageRow& r) {
    bool hasRowID = false, hasException = false;
    const auto property = PropertiesOf(r, kRowFormat);
    ReadMembers(
        [&](const std::string& name, std::size_t at) {
          if (name == kException) {
            if (hasException) Fail("row exception given twice", at);
            hasException = true;
            // Returns at once, so the name is not looked up among the row versions below.
            return SkipRowException();
          }
          const auto version = std::find_if(kRowVersions.begin(), kRowVersions.end(),
                                            [&](const TRowVersion& v) { return v.Name == name; });
          // Unexpected does not return, so the iterator is valid from here on.
          if (version == kRowVersions.end()) Unexpected("object", name, kRow, at);
          // The table of versions pairs each name with a member pointer, which selects the
          // optional to fill. It is engaged before its values are read, so a second version of
          // that name is caught even if the first was empty.
          std::optional<TFDRowValues>& values = r.*version->Member;
          if (values.has_value()) Fail("row version " + name + " given twice", at);
          ReadValues(t, values.emplace());
        },
        [&](const std::string& name, std::size_t at) {
          property(name, at);
          // Kept as a flag because the row's RowID field alone could not tell a missing property
          // from one that holds the field's initial value.
          if (name == kRowID) hasRowID = true;
        });
    if (!hasRowID) Fail("row without RowID", FPos - 1);  // at the row's end
  }

  // A row's error, which a row may carry: read to its end and not kept, as this system neither
  // shows nor writes one. Its properties are typed by name like everywhere else in the stream, so
  // one whose type the stream cannot tell stops the reading with a clear error.
  void SkipRowException(int depth = 0) {
    // Bounds the recursion, and so the stack, whatever the stream holds. The exception itself is
    // depth 0, so eight levels of objects below it are read and a ninth fails.
    if (depth > 8) Fail("row exception nested too deep", FPos);
    ReadMembers([&](const std::string&, std::size_t) { SkipRowException(depth + 1); },
                [&](const std::string& name, std::size_t at) {
                  // To skip a value only its width matters: one byte for these, four for both
                  // kinds of 32-bit integer, and a counted length for texts. A name put in the
                  // wrong set would shift everything read after it.
                  static const std::set<std::string_view> booleans = {"CaseSensitive", "EnforceConstraints",
                                                                      "UpdatesRegistry", "Nested"};
                  static const std::set<std::string_view> int32s = {"SourceID",    "TabID",     "Precision",
                                                                    "Scale",       "Size",      "SourcePrecision",
                                                                    "SourceScale", "SourceSize"};
                  static const std::set<std::string_view> uint32s = {"Locale", "RowID", "SavePoint", "ChangeNumber"};
                  static const std::set<std::string_view> texts = {
                      "Name",          "SourceName",         "Caption",         "Expression",     "OriginTabName",
                      "OriginColName", "SourceDataTypeName", "SourceDirectory", "SourceGenerator"};
                  if (booleans.contains(name)) U8();
                  else if (int32s.contains(name) || uint32s.contains(name)) U32();
                  else if (texts.contains(name)) Text();
                  else Unexpected("property", name, kException, at);
                });
  }

  void ReadValues(const TFDStorageTable& t, TFDRowValues& values) {
    for (;;) {
      const std::size_t at = FPos;
      if (Peek() == TToken::End) break;
      const std::uint16_t column = U16();
      // Checked before the index is used for FSeen and for the column's type; the type alone tells
      // how many bytes the value takes.
      if (column >= t.Columns.size())
        Fail("column index " + std::to_string(column) + " out of range (" + std::to_string(t.Columns.size()) +
                 " columns)",
             at);
      if (FSeen[column]) Fail("value of column " + std::to_string(column) + " given twice", at);
      FSeen[column] = true;
      values.emplace_back(column, Value(t.Columns[column].DataType));
    }
    FPos += 1;
    // Clears just the flags this version set, so the cost follows the values present and not the
    // table's width.
    for (const auto& [column, value] : values) FSeen[column] = false;
  }

  // Integers are widened to 64 bits with their signedness kept: a byte FF becomes -1 for Int8 and
  // 255 for UInt8. The inner cast to the narrow signed type is what extends the sign.
  TFDValue Value(TFDDataType type) {
    using F = TValueForm;
    const std::size_t at = FPos;
    switch (ValueFormOf(type)) {
      case F::Boolean: {
        const std::uint16_t raw = U16();
        // Other numbers are tolerated and count as true, but are noted.
        if (raw != kFalseValue && raw != kTrueValue) Note("Boolean value " + std::to_string(raw));
        return raw != kFalseValue;
      }
      case F::Int8: return static_cast<std::int64_t>(static_cast<std::int8_t>(U8()));
      case F::Int16: return static_cast<std::int64_t>(static_cast<std::int16_t>(U16()));
      case F::Int32: return static_cast<std::int64_t>(I32());
      case F::Int64: return static_cast<std::int64_t>(U64());
      case F::UInt8: return static_cast<std::uint64_t>(U8());
      case F::UInt16: return static_cast<std::uint64_t>(U16());
      case F::UInt32: return static_cast<std::uint64_t>(U32());
      case F::UInt64: return U64();
      // The bits are taken over as they stand, with no numeric conversion.
      case F::Single: return std::bit_cast<float>(U32());
      case F::Double: return std::bit_cast<double>(U64());
      case F::Extended: {
        TFDExtended value;
        std::memcpy(value.Bytes.data(), Bytes(value.Bytes.size()).data(), value.Bytes.size());
        return value;
      }
      case F::Currency: return TCurrency::FromUnits(static_cast<std::int64_t>(U64()));
      case F::Bcd: return BcdValue();
      case F::TimeStamp: {
        TSQLTimeStamp stamp;
        // Separate statements fix the order of the fields: six 16-bit numbers and one of 32 bits,
        // 16 bytes in all. Their ranges are not checked here.
        stamp.Year = static_cast<std::int16_t>(U16());
        stamp.Month = U16();
        stamp.Day = U16();
        stamp.Hour = U16();
        stamp.Minute = U16();
        stamp.Second = U16();
        stamp.Fractions = U32();
        return stamp;
      }
      case F::Guid: {
        TFDGuid value;
        std::memcpy(value.Bytes.data(), Bytes(value.Bytes.size()).data(), value.Bytes.size());
        return value;
      }
      case F::Bytes: return std::string(Counted());
      case F::Utf16: return WideCounted();
      case F::None: break;
    }
    Fail("values of data type " + std::string(FDDataTypeName(type)) + " are not supported", at);
  }

  // The length byte counts what follows it: precision, sign with scale, then two digits per byte.
  // For 123.45 the stream holds 05 05 02 12 34 50, and for -123.45 the third byte is 82. The
  // digits are turned into text and parsed from that.
  TBcd BcdValue() {
    const std::size_t at = FPos;
    const std::uint8_t length = U8();
    if (length < 2) Fail("BCD value shorter than its header", at);
    const auto bytes = Bytes(length);
    const int precision = static_cast<std::uint8_t>(bytes[0]);
    const auto signScale = static_cast<std::uint8_t>(bytes[1]);
    const int scale = signScale & 0x3F;
    // A scale no larger than the precision ensures that the decimal point falls within the digits
    // below.
    if (precision > kMaxBcdPrecision || scale > precision)
      Fail("BCD value with precision " + std::to_string(precision) + " and scale " + std::to_string(scale), at);
    // Also keeps the digit loop inside `bytes`: precision 5 needs 3 digit bytes and thus length 5.
    // With an odd precision the last low half-byte is unused.
    if (length != 2 + (precision + 1) / 2) Fail("BCD value whose length does not match its precision", at);
    std::string text;
    if (signScale & 0x80) text += '-';
    for (int i = 0; i < precision; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[2 + i / 2]);
      const int digit = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
      if (digit > 9) Fail("BCD value with a digit out of range", at);
      // With precision 5 and scale 2 the point goes before digit 3, giving 123.45. When scale
      // equals precision it goes before the first digit and needs a leading zero, as in 0.05. With
      // scale 0 the index is never reached and no point is written.
      if (i == precision - scale) text += i == 0 ? "0." : ".";
      text += static_cast<char>('0' + digit);
    }
    if (precision == 0) text += '0';
    const auto value = TBcd::TryParse(text);
    if (!value) Fail("malformed BCD value", at);
    // The writer makes the precision at least the scale, so 0.05 counts two digits. A longer form
    // is still accepted and only noted.
    const int minimal = std::max(value->Precision(), value->Scale());
    if (precision != minimal || scale != value->Scale()) Note("BCD value not in its minimal form");
    return *value;
  }

  // Journal properties and changes are stored in the TFDStorage itself, through a second format
  // for the same type as the manager's.
  void ReadJournal(TFDStorage& s) {
    ReadMembers(
        [&](const std::string& name, std::size_t at) {
          if (name != kChanges) Unexpected("object", name, kUpdatesJournal, at);
          ReadChanges(s);
        },
        PropertiesOf(s, kUpdatesJournalFormat));
  }

  void ReadChanges(TFDStorage& s) {
    ReadList(kChanges, kChange, [&](std::size_t at) {
      Take(FBudget.Changes, "changes", at);
      ReadChange(s.Changes.emplace_back());
    });
  }

  void ReadChange(TFDStorageChange& change) { ReadProperties(kChange, PropertiesOf(change, kChangeFormat)); }

  // Takes `count` from a budget's `limit`, or fails naming it.
  static void Take(std::size_t& limit, const char* what, std::size_t at, std::size_t count = 1) {
    if (count > limit) Fail(std::string("more ") + what + " than the limit allows", at);
    limit -= count;
  }

  std::string_view FData;
  TFDReadBudget& FBudget;
  std::size_t FPos = 0;
  // End of the window being read: the header, the dictionary or the object tree in turn.
  std::size_t FEnd = 0;
  // In stream order, placeholders included, as the position is the index that tokens use.
  std::vector<std::string> FNames;
  std::vector<bool> FSeen;  // columns that have a value in the version being read
  TFDStorage* FStorage = nullptr;
};

}  // namespace

TFDStorage ReadFDBinary(std::string_view stream) {
  // The default limits are the largest size_t, so the budget checks never stop this reading.
  TFDReadBudget unbounded;
  return TReader(stream, unbounded).Read();
}

// The caller's budget is reduced in place, and what a failed reading has taken is not given back.
TFDStorage ReadFDBinary(std::string_view stream, TFDReadBudget& budget) { return TReader(stream, budget).Read(); }

}  // namespace corvalis::db
