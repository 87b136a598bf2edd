/*
 * Converts between dataset records and the storage content of FDStorage.h, in both directions.
 * Going out, field definitions become columns, and each non-null value passes through
 * PutStoredForm, either into a TFDValue or straight to a table writer. Coming back, FieldDefOf
 * rebuilds field definitions, while TStoredRowLoader turns stored rows into TRowData and hands
 * them to a TMemTable. Column i of an outgoing table stands for field i of its source, and values
 * are matched by that index alone; incoming columns are matched to fields by name. A null has no
 * stored form: it is left out of the row and comes back as a field nobody filled.
 */
#include "platform/storage/FDStorageDataSet.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "platform/text/AsciiText.h"
#include "platform/text/Utf8.h"
#include "platform/text/Windows1252.h"

namespace corvalis::db {

namespace {

using enum TFDDataType;

// Days from 0001-01-01 (day 1 of the stream's scale) to 1899-12-30 (day zero of TDateTime).
constexpr std::int64_t kDayOffset = 693594;

// Integer fields hold either 32 or 64 bits; both widen to 64 here. Any other kind of value, null
// included, makes std::get throw std::bad_variant_access.
std::int64_t AsInt(const TFieldValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  return std::get<std::int64_t>(v);
}

// x87 extended <-> double.
TFDExtended ToExtended(double value) {
  TFDExtended out;
  // signbit rather than a comparison with zero, so that -0.0 keeps its sign.
  std::uint16_t signExp = std::signbit(value) ? 0x8000 : 0;
  std::uint64_t mantissa = 0;
  if (std::isnan(value)) {
    signExp |= 0x7FFF;
    mantissa = 0xC000000000000000ULL;
  } else if (std::isinf(value)) {
    signExp |= 0x7FFF;
    // Infinity has only the top mantissa bit set. The x87 format stores the integer bit of the
    // mantissa explicitly, so it must be there even though a double leaves it implied.
    mantissa = 0x8000000000000000ULL;
  } else if (value != 0) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
    // A fraction in [0.5, 1) scaled by 2^64 has its top bit set and still fits 64 bits. For 1.0,
    // frexp gives 0.5 and exponent 1, so the mantissa is 0x8000000000000000 and the biased
    // exponent 1 - 1 + 16383 = 0x3FFF. Subnormal doubles come out normalized as well, since the
    // extended exponent range is wider.
    mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    signExp |= static_cast<std::uint16_t>(exponent - 1 + 16383);
  }
  // Little-endian whatever the host: mantissa in bytes 0 to 7, sign and exponent in bytes 8 and 9.
  for (int i = 0; i < 8; ++i) out.Bytes[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  out.Bytes[8] = static_cast<std::uint8_t>(signExp);
  out.Bytes[9] = static_cast<std::uint8_t>(signExp >> 8);
  return out;
}

// Reverses ToExtended, narrowing where a double is smaller: a 64-bit mantissa is rounded to 53
// bits, and magnitudes outside the range of double end as infinity or zero.
double FromExtended(const TFDExtended& value) {
  std::uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = mantissa << 8 | value.Bytes[i];
  const int signExp = value.Bytes[8] | value.Bytes[9] << 8;
  const int exponent = signExp & 0x7FFF;
  const double sign = (signExp & 0x8000) ? -1.0 : 1.0;
  // The shift drops the explicit integer bit, so only the fraction decides between infinity and
  // NaN.
  if (exponent == 0x7FFF)
    return (mantissa << 1) == 0 ? sign * std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::quiet_NaN();
  if (mantissa == 0) return sign * 0.0;
  // The mantissa is taken as a whole number, hence the extra 63. For 1.0 that is 2^63 scaled by
  // 16383 - 16383 - 63, which gives 1 again.
  return sign * std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the first three groups little-endian in the bytes.
std::string GuidText(const TFDGuid& guid) {
  const auto& b = guid.Bytes;
  // 32 digits, 4 hyphens, 2 braces and the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Reverses GuidText. Braces and hyphens are skipped wherever they stand, so bare 32-digit text is
// accepted too. Any other character swaps the collected digits for 40 filler characters, which
// pushes the length past 32 for good, so the length check below rejects the text before stoi could
// see a filler.
TFDGuid GuidOfText(std::string_view text) {
  std::string hex;
  for (const char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    else if (c != '{' && c != '}' && c != '-') hex.clear(), hex.append(40, 'x');
  if (hex.size() != 32) throw EFDStorageError("Not a GUID: " + std::string(text));
  std::uint8_t raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  // Where each byte of the text goes: text starting with 00112233 puts 00 in Bytes[3] and 33 in
  // Bytes[0]. It must stay in step with the index order in GuidText.
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  TFDGuid guid;
  for (int i = 0; i < 16; ++i) guid.Bytes[kOrder[i]] = raw[i];
  return guid;
}

// A field value (already in its field's storage kind) handed to `put` as the stream stores it:
// in the TFDValue alternative of `type`, texts and byte strings as views of their stored form
// (converted texts held by `scratch`).
template <class TPut>
void PutStoredForm(TFDDataType type, const TFieldValue& v, TFDTextScratch& scratch, TPut&& put) {
  // Callers filter out nulls first, as std::get throws on a value that is not of the kind its case
  // expects. Views given to `put` point into `v` or `scratch` and hold only until either changes,
  // so `put` must copy or write them at once.
  switch (type) {
    case dtBoolean: put(std::get<bool>(v)); return;
    case dtSByte:
    case dtInt16:
    case dtInt32:
    case dtInt64: put(AsInt(v)); return;
    case dtByte:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64: put(static_cast<std::uint64_t>(AsInt(v))); return;
    case dtSingle: put(static_cast<float>(std::get<double>(v))); return;
    case dtDouble: put(std::get<double>(v)); return;
    case dtExtended: put(ToExtended(std::get<double>(v))); return;
    case dtCurrency: put(std::get<TCurrency>(v)); return;
    case dtBCD:
    case dtFmtBCD: put(std::get<TBcd>(v)); return;
    // Moves day zero from 1899-12-30 to the stream's scale: midnight of 1899-12-30 (0 ms) becomes
    // 693594 days in milliseconds, a whole number small enough for a double to hold exactly.
    case dtDateTime: put(static_cast<double>(std::get<TDateTime>(v).MSecs() + kDayOffset * kMSecsPerDay)); return;
    case dtDate: {
      const auto msecs = std::get<TDateTime>(v).MSecs();
      // Division truncates toward zero, so negative values are shifted first to round down to
      // their own day. One millisecond before 1899-12-30 gives -1 and thus day 693593; unshifted
      // it would give 0 and land on day 693594.
      put(static_cast<std::int64_t>((msecs >= 0 ? msecs : msecs - kMSecsPerDay + 1) / kMSecsPerDay + kDayOffset));
      return;
    }
    case dtTime: put(static_cast<std::int64_t>(std::get<TDateTime>(v).TimeOf().MSecs())); return;
    case dtDateTimeStamp: put(TSQLTimeStamp::FromDateTime(std::get<TDateTime>(v))); return;
    case dtGUID: put(GuidOfText(std::get<std::string>(v))); return;
    case dtAnsiString:
    case dtMemo:
      text::Utf8ToWindows1252(std::get<std::string>(v), scratch.Bytes);
      put(std::string_view(scratch.Bytes));
      return;
    case dtByteString:
    case dtBlob: {
      const auto& bytes = std::get<TBytes>(v);
      // The view is of the field value's own bytes; binary data needs no conversion and leaves
      // `scratch` untouched.
      put(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return;
    }
    case dtWideString:
    case dtWideMemo:
      text::ToUtf16(std::get<std::string>(v), scratch.Units);
      put(std::u16string_view(scratch.Units));
      return;
    // Narrower than what FromFDValue reads: dtXML and the dtHBlob family, for example, can be
    // loaded but are not produced here.
    default: throw EFDStorageError("Values of data type " + std::string(FDDataTypeName(type)) + " cannot be stored");
  }
}

TFDValue ToFDValue(TFDDataType type, const TFieldValue& v, TFDTextScratch& scratch) {
  TFDValue stored;
  // Views are copied into owning strings because the next value overwrites `scratch`. Emplacing by
  // exact type selects the alternative directly, with no implicit conversion choosing another one.
  PutStoredForm(type, v, scratch, [&]<class T>(const T& value) {
    if constexpr (std::is_same_v<T, std::string_view>) stored.emplace<std::string>(value);
    else if constexpr (std::is_same_v<T, std::u16string_view>) stored.emplace<std::u16string>(value);
    else stored.emplace<T>(value);
  });
  return stored;
}

// A stored value as a field value of the natural kind of its data type.
TFieldValue FromFDValue(TFDDataType type, const TFDValue& v) {
  // The case numbers are positions in the TFDValue variant, so changing the order of its
  // alternatives means renumbering them. `type` is needed only where several data types share an
  // alternative.
  switch (v.index()) {
    case 0: return std::monostate();
    case 1: return std::get<bool>(v);
    case 2: {
      const auto i = std::get<std::int64_t>(v);
      if (type == dtDate) return TDateTime::FromMSecs((i - kDayOffset) * kMSecsPerDay);
      if (type == dtTime) return TDateTime::FromMSecs(i);
      return i;
    }
    case 3: {
      const auto u = std::get<std::uint64_t>(v);
      // Unsigned values above the int64_t maximum, such as 18446744073709551615, would turn
      // negative in the signed kind, so they travel as TBcd.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return TBcd::Parse(std::to_string(u));
      return static_cast<std::int64_t>(u);
    }
    case 4: return static_cast<double>(std::get<float>(v));
    case 5: {
      const double d = std::get<double>(v);
      if (type != dtDateTime) return d;
      // Keeps llround within what int64_t can hold; its result for NaN, infinity or a huge value
      // is unspecified. The bound of 1e15 ms is more than 31,000 years.
      if (!std::isfinite(d) || std::fabs(d) > 1e15) throw EFDStorageError("Date-time value out of range");
      return TDateTime::FromMSecs(std::llround(d) - kDayOffset * kMSecsPerDay);
    }
    case 6: return FromExtended(std::get<TFDExtended>(v));
    case 7: return std::get<TCurrency>(v);
    case 8: return std::get<TBcd>(v);
    case 9: {
      try {
        return std::get<TSQLTimeStamp>(v).ToDateTime();
      } catch (const EConvertError&) {
        // Rethrown as a storage error, so that callers meet the same error type as for other bad
        // stream content.
        throw EFDStorageError("Invalid timestamp value");
      }
    }
    case 10: return GuidText(std::get<TFDGuid>(v));
    case 11: {
      const auto& bytes = std::get<std::string>(v);
      // Three data types in this alternative hold Windows-1252 text; everything else in it is
      // returned as raw bytes.
      if (type == dtAnsiString || type == dtMemo || type == dtHMemo) return text::Windows1252ToUtf8(bytes);
      return TBytes(bytes.begin(), bytes.end());
    }
    default: return text::FromUtf16(std::get<std::u16string>(v));
  }
}

}  // namespace

TFDDataType FDDataTypeOf(const TFieldDef& def) {
  // Several field types share a data type. FDColumnOf saves some of the difference as attributes:
  // caFixedLen for ftFixedChar, ftFixedWideChar and ftBytes, caAutoInc for ftAutoInc. The rest is
  // lost on the way back: ftGraphic returns as ftBlob and ftFmtMemo as ftMemo.
  switch (def.DataType) {
    case ftString:
    case ftFixedChar: return dtAnsiString;
    case ftWideString:
    case ftFixedWideChar: return dtWideString;
    case ftSmallint: return dtInt16;
    case ftInteger:
    case ftAutoInc: return dtInt32;
    case ftWord: return dtUInt16;
    case ftBoolean: return dtBoolean;
    case ftFloat: return dtDouble;
    case ftCurrency: return dtCurrency;
    case ftBCD: return dtBCD;
    case ftFMTBcd: return dtFmtBCD;
    case ftDate: return dtDate;
    case ftTime: return dtTime;
    case ftDateTime: return dtDateTime;
    case ftTimeStamp: return dtDateTimeStamp;
    case ftBytes:
    case ftVarBytes: return dtByteString;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftOraBlob: return dtBlob;
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: return dtMemo;
    case ftWideMemo: return dtWideMemo;
    case ftLargeint: return dtInt64;
    case ftGuid: return dtGUID;
    case ftLongWord: return dtUInt32;
    case ftShortint: return dtSByte;
    case ftByte: return dtByte;
    case ftExtended: return dtExtended;
    case ftSingle: return dtSingle;
    default:
      throw EFDStorageError("Field " + def.Name + " of type " + std::string(FieldTypeName(def.DataType)) +
                            " cannot be stored");
  }
}

TFDStorageColumn FDColumnOf(const TFieldDef& def, int index) {
  TFDStorageColumn c;
  c.Name = def.Name;
  c.SourceName = def.Name;
  // Source ids count from 1, so the field at index 0 gets 1.
  c.SourceID = index + 1;
  c.DataType = FDDataTypeOf(def);
  const bool large = IsFDLargeType(c.DataType);
  // Precision and scale are kept for the BCD types and size for strings and byte strings; other
  // columns leave these at 0, the default that the writer omits.
  if (c.DataType == dtBCD || c.DataType == dtFmtBCD) {
    c.Precision = c.SourcePrecision = def.Precision;
    c.Scale = c.SourceScale = def.Scale;
  } else if (c.DataType == dtAnsiString || c.DataType == dtWideString || c.DataType == dtByteString) {
    c.Size = c.SourceSize = def.Size;
  }
  // Set for every column, whatever the field definition says.
  c.Attributes = caAllowNull | caBase;
  if (!large) c.Attributes |= caSearchable;
  if (large) c.Attributes |= caBlobData;
  if (def.DataType == ftFixedChar || def.DataType == ftFixedWideChar || def.DataType == ftBytes)
    c.Attributes |= caFixedLen;
  if (def.DataType == ftAutoInc) c.Attributes |= caAutoInc;
  if (def.ReadOnly) c.Attributes |= caReadOnly;
  c.Options = coAllowNull;
  if (def.ReadOnly) c.Options |= coReadOnly;
  if (def.ProviderFlags & pfInUpdate) c.Options |= coInUpdate;
  if (def.ProviderFlags & pfInWhere) c.Options |= coInWhere;
  if (def.ProviderFlags & pfInKey) c.Options |= coInKey;
  // FieldDefOf reads the origin from here, so a field without one comes back with its own name as
  // origin.
  c.OriginColName = def.Origin.empty() ? def.Name : def.Origin;
  return c;
}

// Reverses FDColumnOf, and also accepts data types FDColumnOf does not produce, such as dtUInt64
// and dtXML, by mapping them to the nearest field type. Types with no counterpart, dtUnknown among
// them, throw.
TFieldDef FieldDefOf(const TFDStorageColumn& c) {
  TFieldDef def;
  def.Name = c.Name;
  const bool fixed = (c.Attributes & caFixedLen) != 0;
  switch (c.DataType) {
    case dtBoolean: def.DataType = ftBoolean; break;
    case dtSByte: def.DataType = ftShortint; break;
    case dtInt16: def.DataType = ftSmallint; break;
    // The attribute is the only trace of an auto-increment field, as both field types are stored
    // as dtInt32.
    case dtInt32: def.DataType = (c.Attributes & caAutoInc) ? ftAutoInc : ftInteger; break;
    case dtInt64:
    case dtUInt64: def.DataType = ftLargeint; break;
    case dtByte: def.DataType = ftByte; break;
    case dtUInt16: def.DataType = ftWord; break;
    case dtUInt32: def.DataType = ftLongWord; break;
    case dtSingle: def.DataType = ftSingle; break;
    case dtDouble: def.DataType = ftFloat; break;
    case dtExtended: def.DataType = ftExtended; break;
    case dtCurrency: def.DataType = ftCurrency; break;
    case dtBCD: def.DataType = ftBCD; break;
    case dtFmtBCD: def.DataType = ftFMTBcd; break;
    case dtDateTime: def.DataType = ftDateTime; break;
    case dtTime: def.DataType = ftTime; break;
    case dtDate: def.DataType = ftDate; break;
    case dtDateTimeStamp: def.DataType = ftTimeStamp; break;
    case dtAnsiString: def.DataType = fixed ? ftFixedChar : ftString; break;
    case dtWideString: def.DataType = fixed ? ftFixedWideChar : ftWideString; break;
    case dtByteString: def.DataType = fixed ? ftBytes : ftVarBytes; break;
    case dtBlob:
    case dtHBlob:
    case dtHBFile: def.DataType = ftBlob; break;
    case dtMemo:
    case dtHMemo: def.DataType = ftMemo; break;
    case dtWideMemo:
    case dtXML:
    case dtWideHMemo: def.DataType = ftWideMemo; break;
    case dtGUID: def.DataType = ftGuid; break;
    default:
      throw EFDStorageError("Column " + c.Name + " of data type " + std::string(FDDataTypeName(c.DataType)) +
                            " has no field type");
  }
  def.Size = c.Size;
  def.Precision = c.Precision;
  def.Scale = c.Scale;
  def.ReadOnly = (c.Attributes & caReadOnly) != 0;
  def.ProviderFlags =
      static_cast<TProviderFlags>(((c.Options & coInUpdate) ? pfInUpdate : 0) |
                                  ((c.Options & coInWhere) ? pfInWhere : 0) | ((c.Options & coInKey) ? pfInKey : 0));
  def.Origin = c.OriginColName;
  return def;
}

std::vector<TFieldDef> FieldDefsOf(const TFDStorageTable& table) {
  std::vector<TFieldDef> defs;
  defs.reserve(table.Columns.size());
  for (const auto& column : table.Columns) defs.push_back(FieldDefOf(column));
  return defs;
}

namespace {

TFDStorage NewStorage(const std::string& tableName) {
  TFDStorage storage;
  // Has the writer include the updates journal even when there are no changes to list.
  storage.UpdatesRegistry = true;
  auto& table = storage.Tables.emplace_back();
  table.Name = tableName;
  table.SourceName = tableName;
  // FDDeltaOfMemTable writes this same 0 as the table id of its journal entries.
  table.TabID = 0;
  table.EnforceConstraints = false;
  table.MinimumCapacity = 50;
  table.CheckNotNull = false;
  return storage;
}

TFDRowValues StoredValues(const TFDStorageTable& table, const TRecordValues& values) {
  TFDRowValues stored;
  stored.reserve(values.size());
  TFDTextScratch scratch;
  // Column i describes value i, and the shorter of the two lists ends the loop. Nulls are skipped,
  // which is why each stored value carries its column index: values {7, null, 9} are kept as (0,
  // 7) and (2, 9).
  for (std::size_t i = 0; i < values.size() && i < table.Columns.size(); ++i)
    if (values[i].index() != 0)
      stored.emplace_back(static_cast<std::uint16_t>(i), ToFDValue(table.Columns[i].DataType, values[i], scratch));
  return stored;
}

}  // namespace

// Works without an open dataset cursor move: it reads field definitions only. Adding the columns
// in field order sets up the index match that FDRowOfRecord and WriteFDRecord depend on.
TFDStorage FDStorageHeadOfDataSet(const TDataSet& dataSet, const std::string& tableName) {
  TFDStorage storage = NewStorage(tableName);
  auto& table = storage.Tables[0];
  for (int i = 0; i < dataSet.FieldCount(); ++i) table.Columns.push_back(FDColumnOf(dataSet.Fields(i).Def(), i));
  return storage;
}

TFDStorageRow FDRowOfRecord(const TFDStorageTable& table, const TDataSet& dataSet, std::uint32_t rowID,
                            TRecordValues& scratch) {
  scratch.resize(static_cast<std::size_t>(dataSet.FieldCount()));
  for (int i = 0; i < dataSet.FieldCount(); ++i) scratch[static_cast<std::size_t>(i)] = dataSet.Fields(i).Value();
  TFDStorageRow row;
  row.RowID = rowID;
  // Only the original version is filled; RowState keeps its default of rsUnchanged, which calls
  // for nothing more.
  row.Original = StoredValues(table, scratch);
  return row;
}

void WriteFDRecord(TFDBinaryTableWriter& writer, const TRecordValues& record, std::uint32_t rowID,
                   TFDTextScratch& scratch) {
  const auto& columns = writer.Table().Columns;
  writer.BeginRow(rowID);
  // The writer dictates the order, because values of the large types must follow all others in a
  // row.
  for (const std::uint16_t c : writer.ValueOrder()) {
    if (c >= record.size()) continue;
    const TFieldValue& value = record[c];
    if (value.index() == 0) continue;  // null: absent
    // One `scratch` can serve the whole record because each value reaches the writer before the
    // next conversion overwrites it.
    PutStoredForm(columns[c].DataType, value, scratch, [&](const auto& stored) { writer.Put(c, stored); });
  }
  writer.EndRow();
}

TFDStorage FDStorageOfDataSet(TDataSet& dataSet, const std::string& tableName) {
  TFDStorage storage = FDStorageHeadOfDataSet(dataSet, tableName);
  auto& table = storage.Tables[0];
  // With no records to read, the result is the columns alone and the cursor is left untouched.
  if (!dataSet.Active() || dataSet.IsEmpty()) return storage;
  const TBookmark position = dataSet.GetBookmark();
  TRecordValues values;
  std::uint32_t rowID = 0;
  // Row ids are handed out from 0 in cursor order.
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
    table.Rows.push_back(FDRowOfRecord(table, dataSet, rowID++, values));
  if (dataSet.BookmarkValid(position)) dataSet.GotoBookmark(position);
  return storage;
}

TFDStorage FDDeltaOfMemTable(const TMemTable& source, const std::string& tableName) {
  TFDStorage storage = NewStorage(tableName);
  auto& table = storage.Tables[0];
  const auto& defs = source.FieldDefs();
  for (std::size_t i = 0; i < defs.size(); ++i) table.Columns.push_back(FDColumnOf(defs[i], static_cast<int>(i)));
  // Rows and journal entries are added in one pass, so both follow the order of the change log.
  for (const TRowData* change : source.Changes()) {
    auto& row = table.Rows.emplace_back();
    row.RowID = change->RowID;
    switch (change->RowState) {
      case TRowState::rsInserted:
        row.RowState = TFDRowState::rsInserted;
        row.Current = StoredValues(table, change->Current);
        break;
      case TRowState::rsModified:
        row.RowState = TFDRowState::rsModified;
        row.Original = StoredValues(table, change->Original);
        row.Current = StoredValues(table, change->Current);
        break;
      case TRowState::rsDeleted:
        row.RowState = TFDRowState::rsDeleted;
        // A deleted row is identified by the values it had before; when no separate original was
        // kept, the current ones are those values.
        row.Original = StoredValues(table, change->Original.empty() ? change->Current : change->Original);
        break;
      case TRowState::rsUnchanged: break;
    }
    storage.Changes.push_back({0, change->RowID, change->ChangeNumber});
    // Ends as the highest change number: 3, 7, 5 gives 7, and an empty log leaves 0.
    storage.SavePoint = std::max(storage.SavePoint, change->ChangeNumber);
  }
  return storage;
}

namespace {

// Loads stored rows of one table into a target under the target's own fields.
class TStoredRowLoader {
public:
  // Resolves names once per table, so that loading a row needs only an index lookup. The first
  // field whose name matches wins, and columns without a match keep -1.
  TStoredRowLoader(const TFDStorageTable& stored, TMemTable& target)
      : FStored(stored), FTarget(target), FFieldOf(stored.Columns.size(), -1) {
    for (std::size_t c = 0; c < stored.Columns.size(); ++c)
      for (int f = 0; f < target.FieldCount(); ++f)
        if (text::SameTextAscii(stored.Columns[c].Name, target.Fields(f).FieldName())) {
          FFieldOf[c] = f;
          break;
        }
  }

  void Load(const TFDStorageRow& row) {
    TRowData data;
    // Fetches a version that the row's state requires, or throws naming the row, its state and
    // what is lacking.
    const auto need = [&](const std::optional<TFDRowValues>& version, const char* what) -> const TFDRowValues& {
      if (!version)
        throw EFDStorageError("Row " + std::to_string(row.RowID) + " (" + std::string(FDRowStateName(row.RowState)) +
                              ") has no " + what + " values");
      return *version;
    };
    switch (row.RowState) {
      case TFDRowState::rsUnchanged:
        data.RowState = TRowState::rsUnchanged;
        // Unchanged rows normally carry the original version; the current one is accepted in its
        // place, and the error is raised only when both are absent.
        data.Current = Record(row.Original ? *row.Original : need(row.Current, "original"));
        break;
      case TFDRowState::rsInserted:
        data.RowState = TRowState::rsInserted;
        data.Current = Record(need(row.Current, "current"));
        break;
      case TFDRowState::rsModified:
        data.RowState = TRowState::rsModified;
        data.Original = Record(need(row.Original, "original"));
        data.Current = Record(need(row.Current, "current"));
        break;
      case TFDRowState::rsDeleted:
        data.RowState = TRowState::rsDeleted;
        data.Original = Record(need(row.Original, "original"));
        // A deleted row has just the one stored version, so both versions in the target are filled
        // from it.
        data.Current = data.Original;
        break;
      case TFDRowState::rsDetached: throw EFDStorageError("Row " + std::to_string(row.RowID) + " is detached");
    }
    // The stream's row id is passed on rather than a fresh one.
    data.RowID = row.RowID;
    FTarget.LoadRow(std::move(data));
  }

private:
  TRecordValues Record(const TFDRowValues& values) const {
    // Starts with every field null, so fields the stream lacks, and nulls it left out, need no
    // further step. Column indexes in `values` must be below the table's column count, as they
    // index FFieldOf directly.
    TRecordValues out(static_cast<std::size_t>(FTarget.FieldCount()));
    for (const auto& [column, value] : values)
      if (const int f = FFieldOf[column]; f >= 0)
        out[static_cast<std::size_t>(f)] = FromFDValue(FStored.Columns[column].DataType, value);
    return out;
  }

  // Held by reference: the stored table and the target must outlive the loader, and the stored
  // columns must not change meanwhile.
  const TFDStorageTable& FStored;
  TMemTable& FTarget;
  // Target field index for each stored column, or -1 where the target has no such field.
  std::vector<int> FFieldOf;
};

}  // namespace

void LoadFDStorageTable(const TFDStorageTable& stored, TMemTable& target) {
  TStoredRowLoader loader(stored, target);
  for (const auto& row : stored.Rows) loader.Load(row);
}

void LoadFDStorageDelta(TFDStorage&& stored, TMemTable& target) {
  std::vector<TStoredRowLoader> loaders;
  // One loader per table at the same index, so that a place's Table number selects both.
  loaders.reserve(stored.Tables.size());
  for (const auto& table : stored.Tables) loaders.emplace_back(table, target);
  // Where each row stands in the journal; rows it does not name come after, in stream order.
  const bool oneTable = stored.Tables.size() == 1;
  // Keyed by table id and row id. With a single table the id is replaced by 0 on both sides, so
  // entries match even if their table id differs from the table's.
  std::map<std::pair<std::int32_t, std::uint32_t>, std::size_t> journal;
  for (std::size_t i = 0; i < stored.Changes.size(); ++i) {
    const auto& change = stored.Changes[i];
    // try_emplace keeps the first entry for a row: a journal naming rows 5, 3, 5 puts row 5 at 0
    // and row 3 at 1.
    journal.try_emplace({oneTable ? 0 : change.TabID, change.RowID}, i);
  }
  struct TPlace {
    std::size_t Order, Table, Row;
  };
  std::vector<TPlace> places;
  for (std::size_t t = 0; t < stored.Tables.size(); ++t)
    for (std::size_t r = 0; r < stored.Tables[t].Rows.size(); ++r) {
      const auto it = journal.find({oneTable ? 0 : stored.Tables[t].TabID, stored.Tables[t].Rows[r].RowID});
      // Rows missing from the journal get a position one past its last entry, which sorts them
      // behind all journaled rows.
      places.push_back({it == journal.end() ? stored.Changes.size() : it->second, t, r});
    }
  // Stability keeps unjournaled rows, which all share one position, in stream order. With rows 1,
  // 2, 3 and a journal of 3, 1 the positions are 1, 2, 0, so the rows load as 3, 1, 2.
  std::stable_sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) { return a.Order < b.Order; });
  for (const auto& place : places) {
    TFDStorageRow& row = stored.Tables[place.Table].Rows[place.Row];
    loaders[place.Table].Load(row);
    // Frees the values at once while the row itself stays, because `places` addresses rows by
    // index and erasing one would shift the others.
    row.Original.reset();
    row.Current.reset();
    row.Proposed.reset();
  }
}

}  // namespace corvalis::db
