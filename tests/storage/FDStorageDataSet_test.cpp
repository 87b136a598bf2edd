// Datasets through the binary storage stream and back: the values that the real streams do
// not settle, the stored form of decimals, and a change log as a delta.
#include <gtest/gtest.h>

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/FDStorageDataSet.h"
#include "support/ChangeLog.h"

using namespace corvalis::db;

namespace {

// The cast comes before the shift because a char above 7F may be negative, and would then index
// before the start of `digits`. The byte E7 gives "E7".
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[static_cast<std::uint8_t>(c) >> 4];
    out += digits[static_cast<std::uint8_t>(c) & 15];
  }
  return out;
}

// A table of one field and one record, written whole. StoredBytes calls it twice with the same
// definition, so the two streams differ only through the value.
std::string OneRowStream(const TFieldDef& def, TFieldValue value) {
  TMemTable table({def});
  table.Open();
  table.AppendRow({std::move(value)});
  return WriteFDBinary(FDStorageOfDataSet(table, "t"));
}

// The bytes of one value as stored: what a stream holding it has that the same stream holding
// null lacks, past the column index.
std::string StoredBytes(const TFieldDef& def, TFieldValue value) {
  const std::string with = OneRowStream(def, std::move(value));
  const std::string without = OneRowStream(def, std::monostate());
  // The comparison starts past the 12 header bytes: they hold the dictionary's offset, which
  // changes with the length of the value and would end the common beginning too early.
  std::size_t prefix = 12, suffix = 0;
  while (prefix < without.size() && with[prefix] == without[prefix]) ++prefix;
  // The common end may not reach into the common beginning, or bytes of the shorter stream would
  // be counted twice.
  while (suffix < without.size() - prefix && with[with.size() - 1 - suffix] == without[without.size() - 1 - suffix])
    ++suffix;
  // What remains is the column index and the value. For the decimal 1000 it is 00 00 04 04 00 10
  // 00, of which the last five bytes are returned.
  const std::string region = with.substr(prefix, with.size() - suffix - prefix);
  // The only column has index 0. Other bytes here mean that the comparison did not isolate the
  // value.
  EXPECT_EQ(region.substr(0, 2), std::string("\0\0", 2));
  return region.substr(2);
}

TEST(FDStorageDataSet, DecimalsCarryTheirOwnPrecisionAndScale) {
  // The bytes are a count of those that follow, the number of digits, the scale with 80 added for
  // a negative value, and the digits two to a byte. So -12.345 is 05, 05, 83 and 12 34 50, its odd
  // last digit filled up with a zero. The longest case has 38 digits (26) in 19 bytes, which makes
  // 21 (15) with the two before them.
  const struct {
    const char* Value;
    const char* Bytes;
  } cases[] = {
      {"1000", "04 04 00 10 00"},  // the real streams' example
      {"-12.345", "05 05 83 12 34 50"},
      {"0.05", "03 02 02 05"},
      {"0", "03 01 00 00"},
      {"123456789012345678901234567890.12345678", "15 26 08 12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12 34 56 78"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    // The field allows 38 digits and 38 decimals, and nothing of that may show in the bytes.
    EXPECT_EQ(Hex(StoredBytes({.Name = "V", .DataType = ftFMTBcd, .Precision = 38, .Scale = 38}, TBcd::Parse(c.Value))),
              c.Bytes);
  }
}

TEST(FDStorageDataSet, OtherValueForms) {
  // Text in S and Q is stored in Windows-1252, where the euro sign is 80; a character it lacks
  // becomes a question mark, 3F. The length of W counts bytes, so one character gives 2. The time
  // 1:00:00.005 is 3600005 milliseconds, or 36EE85, lowest byte first. The date is a count of
  // milliseconds too, but held as a double.
  const struct {
    TFieldDef Def;
    TFieldValue Value;
    const char* Bytes;
  } cases[] = {
      {{.Name = "B", .DataType = ftBoolean}, true, "FF FF"},
      {{.Name = "D", .DataType = ftDateTime},
       TDateTime::EncodeDateTime(1988, 12, 28, 0, 0, 0, 0),
       "00 00 EA 4F 4F 87 CC 42"},
      {{.Name = "S", .DataType = ftString, .Size = 10}, std::string("ação€"), "05 00 00 00 61 E7 E3 6F 80"},
      {{.Name = "Q", .DataType = ftString, .Size = 10}, std::string("日"), "01 00 00 00 3F"},
      {{.Name = "W", .DataType = ftWideString, .Size = 10}, std::string("ç"), "02 00 00 00 E7 00"},
      {{.Name = "C", .DataType = ftCurrency}, TCurrency::FromUnits(-15000), "68 C5 FF FF FF FF FF FF"},
      {{.Name = "T", .DataType = ftTime}, TDateTime::EncodeTime(1, 0, 0, 5), "85 EE 36 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Def.Name);
    EXPECT_EQ(Hex(StoredBytes(c.Def, c.Value)), c.Bytes);
  }
}

// A field of every storable type, the last one an integer after the large ones (its value is
// written before theirs), and a value for each field but that last one.
std::vector<TFieldDef> EveryStorableType() {
  // ValueOfEveryStorableType matches these fields by position, so a field added here needs its
  // value at the same place there.
  return {
      {.Name = "BOOL", .DataType = ftBoolean},
      {.Name = "I8", .DataType = ftShortint},
      {.Name = "I16", .DataType = ftSmallint},
      {.Name = "I32", .DataType = ftInteger},
      {.Name = "I64", .DataType = ftLargeint},
      {.Name = "U8", .DataType = ftByte},
      {.Name = "U16", .DataType = ftWord},
      {.Name = "U32", .DataType = ftLongWord},
      {.Name = "F32", .DataType = ftSingle},
      {.Name = "F64", .DataType = ftFloat},
      {.Name = "F80", .DataType = ftExtended},
      {.Name = "CUR", .DataType = ftCurrency},
      {.Name = "BCD", .DataType = ftBCD, .Precision = 1},
      {.Name = "FMT", .DataType = ftFMTBcd, .Precision = 38, .Scale = 38},
      {.Name = "DT", .DataType = ftDateTime},
      {.Name = "DAY", .DataType = ftDate},
      {.Name = "TM", .DataType = ftTime},
      {.Name = "TS", .DataType = ftTimeStamp},
      {.Name = "GUID", .DataType = ftGuid},
      {.Name = "ANSI", .DataType = ftString, .Size = 20},
      {.Name = "WIDE", .DataType = ftWideString, .Size = 20},
      {.Name = "MEMO", .DataType = ftMemo},
      {.Name = "WMEMO", .DataType = ftWideMemo},
      {.Name = "BLOB", .DataType = ftBlob},
      {.Name = "BYTES", .DataType = ftVarBytes, .Size = 8},
      {.Name = "NUL", .DataType = ftInteger},
  };
}
TRecordValues ValueOfEveryStorableType() {
  // Mostly values at an edge: the ends of the integer ranges, the smallest decimal of scale 38,
  // the first and last years. 1.5 is exact in single precision, so F32 loses nothing. The ANSI
  // text uses characters above 7F, and the wide one has a character that takes two UTF-16 units.
  return {true,
          -128,
          -32768,
          std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int64_t>::min(),
          255,
          65535,
          std::int64_t{4294967295},
          1.5,
          0.1,
          -2.5e300,
          TCurrency::FromUnits(-922337203685477),
          TBcd::Parse("-9.5"),
          TBcd::Parse("0.00000000000000000000000000000000000001"),
          TDateTime::EncodeDateTime(1, 1, 1, 0, 0, 0, 1),
          TDateTime::EncodeDate(9999, 12, 31),
          TDateTime::EncodeTime(23, 59, 59, 999),
          TDateTime::EncodeDateTime(2024, 2, 29, 13, 14, 15, 16),
          std::string("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"),
          std::string("ÿ‰Ž"),
          std::string("日本 \xF0\x9F\x98\x80"),
          std::string(70000, 'm'),
          std::string("wide memo ç"),
          TBytes{0, 1, 2, 255},
          TBytes{9},
          std::monostate()};
}

TEST(FDStorageDataSet, EveryStorableTypeSurvivesTheStream) {
  const std::vector<TFieldDef> defs = EveryStorableType();
  const TRecordValues values = ValueOfEveryStorableType();
  TMemTable source(defs);
  source.Open();
  source.AppendRow(values);

  const std::string stream = WriteFDBinary(FDStorageOfDataSet(source, "tAll"));
  const TFDStorage read = ReadFDBinary(stream);
  ASSERT_EQ(read.Tables.size(), 1u);
  EXPECT_EQ(read.Tables[0].Name, "tAll");
  // Field 13 is FMT. Its precision comes from the stream's column, as `defs` plays no part in this
  // call.
  EXPECT_EQ(FieldDefsOf(read.Tables[0]).at(13).Precision, 38);
  // The target is built from what was read, not from `defs`, so a type lost on the way shows in
  // the loop below.
  TMemTable target(FieldDefsOf(read.Tables[0]));
  target.Open();
  LoadFDStorageTable(read.Tables[0], target);
  ASSERT_EQ(target.RecordCount(), 1);
  target.First();
  for (int i = 0; i < target.FieldCount(); ++i) {
    SCOPED_TRACE(defs[static_cast<std::size_t>(i)].Name);
    EXPECT_EQ(target.Fields(i).DataType(), defs[static_cast<std::size_t>(i)].DataType);
    // The expected value goes through the field's own conversion first, as the table may hold it
    // in another form than the one given in the list.
    EXPECT_TRUE(target.Fields(i).Value() ==
                TField::ConvertForStorage(defs[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(i)]));
  }
}

// Records written straight into the stream one at a time, as the streamed dataset list writes
// them, give the bytes of the content written whole: every storable type, a value larger than
// the writer's pieces, a row of nulls only, and one of every other value null with a value
// after the large types.
TEST(FDStorageDataSet, RecordsWrittenOneAtATimeGiveTheWholeContentsBytes) {
  TMemTable source(EveryStorableType());
  source.Open();
  TRecordValues everyOther = ValueOfEveryStorableType();
  // Nulls the odd positions. The last one, 25, is among them, so the 7 has to be set after this
  // loop.
  for (std::size_t i = 1; i < everyOther.size(); i += 2) everyOther[i] = std::monostate();
  everyOther.back() = 7;
  // The empty record in the middle is the row of nulls.
  for (const TRecordValues& values : {ValueOfEveryStorableType(), TRecordValues(), everyOther})
    source.AppendRow(values);
  const std::string whole = WriteFDBinary(FDStorageOfDataSet(source, "tAll"));

  for (const bool inPieces : {false, true}) {
    SCOPED_TRACE(inPieces ? "in pieces" : "joined");
    // A writer for each way of finishing, given only the table's head; the records follow one by
    // one.
    TFDBinaryTableWriter writer(FDStorageHeadOfDataSet(source, "tAll"));
    TFDTextScratch scratch;
    std::uint32_t rowID = 0;
    // Row IDs count up from 0 in the order of the records. They are part of the stream, so the
    // comparison below also requires the numbering of the content written whole.
    for (source.First(); !source.Eof(); source.Next())
      WriteFDRecord(writer, source.CurrentRow()->Current, rowID++, scratch);
    std::string written;
    if (inPieces) writer.Finish([&](std::string_view piece) { written += piece; });
    else written = writer.Finish();
    EXPECT_EQ(written, whole);
  }
}

TEST(FDStorageDataSet, ChangeLogTravelsAsDelta) {
  const std::vector<TFieldDef> defs = {{.Name = "ID", .DataType = ftInteger},
                                       {.Name = "NAME", .DataType = ftString, .Size = 10}};
  TMemTable client(defs);
  client.Open();
  // The digit in the name gives the ID: "n2" becomes 2. Appended this way, the rows are not
  // changes, as the three in the delta all come from the steps below.
  for (const char* name : {"n1", "n2", "n3"}) client.AppendRow({name[1] - '0', std::string(name)});
  client.SetRecNo(2);
  client.Edit();
  client.Fields(1).SetAsString("two");
  client.Post();
  client.SetRecNo(3);
  client.Delete();
  // Only ID is assigned in the new record, which leaves NAME for the null check at the end.
  client.Append();
  client.Fields(0).SetAsInteger(4);
  client.Post();

  const TFDStorage delta = ReadFDBinary(WriteFDBinary(FDDeltaOfMemTable(client, "tDelta")));
  // The edited, the deleted and the inserted row; the untouched n1 stays out.
  ASSERT_EQ(delta.Tables[0].Rows.size(), 3u);  // only the changed rows
  EXPECT_EQ(delta.Changes.size(), 3u);
  TMemTable server(defs);
  server.Open();
  LoadFDStorageTable(delta.Tables[0], server);
  const auto changes = server.Changes();
  // A fatal failure inside the helper would end only the helper. The macro ends this test too,
  // before the next line indexes a list that may be too short.
  ASSERT_NO_FATAL_FAILURE(corvalis::testing::ExpectEditDeleteInsert(changes, "two", 3, 4));
  // The insert comes last of the three. Index 0 of the value's variant is its null form.
  EXPECT_EQ(changes[2]->Current[1].index(), 0u);  // never assigned: null
}

}  // namespace
