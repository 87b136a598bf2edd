/*
 * Checks how TDataSetConverter turns dataset rows into JSON text. In-memory tables go through
 * WriteRecord, which writes the current row as an object, or WriteAllRecords, which walks the rows
 * into an array, and ToJSON makes the result comparable as a string. A parameterised suite pins
 * the text for one field type and value at a time; the later tests cover member names, missing
 * data, nested datasets and errors. Several of them place the cursor first, because a walk must
 * leave it where it was, whether it ends normally or throws.
 */
#include <gtest/gtest.h>

#include "TestTables.h"
#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/DataSetConverterException.h"
#include "platform/json/JSONWriter.h"

namespace corvalis::dataset_converter {
namespace {

using namespace testing;
using namespace corvalis::db;
using json::ToJSON;

// The 567 milliseconds are not zero, so the expected texts show that the fraction is dropped and
// not rounded: 12:44:44.567 is written with second 44, not 45.
const TDateTime kMoment = TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 567);

// One row of the mapping table. A value of {} stands for a null field, and origin is the field's
// origin text, which can carry a hint that changes the output.
struct WriteCase {
  const char* name;
  TFieldType type;
  TFieldValue value;
  std::string origin;
  std::string expected;  // the record's JSON under the comma settings
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriteCase. Test output then shows the case name in place of a dump of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriterMapping : public ::testing::TestWithParam<WriteCase> {};

// The member name is the field name in lower case, so "Campo" is expected as "campo" in the cases.
TEST_P(WriterMapping, OneFieldPerRow) {
  const WriteCase& c = GetParam();
  auto table = Table({Def("Campo", c.type, c.origin)}, {{c.value}});
  TDataSetConverter converter(CommaSettings());
  auto object = converter.WriteRecord(table.get());
  // A null result has to end the test here, since the next line dereferences the pointer.
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ToJSON(*object), c.expected);
}

// A null becomes "" for text, 0 for integers and floats, false for booleans, [] for binary types,
// and JSON null for currency, BCD, date and time types. Currency is held in ten-thousandths and
// written as a string with two to four decimals: 120000 gives "12,00" and 123456 gives "12,3456".
// Floats and BCD values are cut to 15 significant digits, as 1/3 shows, while the largeint
// -9007199254740993, which a double cannot hold, keeps its digits. The origin hint "integer" turns
// a boolean into 1 or 0.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriterMapping,
    ::testing::Values(
        WriteCase{"string", ftString, std::string("Ação \"x\""), "", R"({"campo":"A\u00E7\u00E3o \"x\""})"},
        WriteCase{"stringNull", ftString, {}, "", R"({"campo":""})"},
        WriteCase{"memo", ftMemo, std::string("m"), "", R"({"campo":"m"})"},
        WriteCase{"memoNull", ftMemo, {}, "", R"({"campo":""})"},
        WriteCase{"wideString", ftWideString, std::string("w"), "", R"({"campo":"w"})"},
        WriteCase{"wideStringNull", ftWideString, {}, "", R"({"campo":""})"},
        WriteCase{"wideMemo", ftWideMemo, std::string("wm"), "", R"({"campo":"wm"})"},
        WriteCase{"wideMemoNull", ftWideMemo, {}, "", R"({"campo":""})"},
        WriteCase{"smallint", ftSmallint, -12, "", R"({"campo":-12})"},
        WriteCase{"smallintNull", ftSmallint, {}, "", R"({"campo":0})"},
        WriteCase{"integer", ftInteger, 2147483647, "", R"({"campo":2147483647})"},
        WriteCase{"integerNull", ftInteger, {}, "", R"({"campo":0})"},
        WriteCase{"shortint", ftShortint, -128, "", R"({"campo":-128})"},
        WriteCase{"shortintNull", ftShortint, {}, "", R"({"campo":0})"},
        WriteCase{"largeint", ftLargeint, std::int64_t{-9007199254740993}, "", R"({"campo":-9007199254740993})"},
        WriteCase{"largeintNull", ftLargeint, {}, "", R"({"campo":0})"},
        WriteCase{"float", ftFloat, 1234.5, "", R"({"campo":1234.5})"},
        WriteCase{"floatThird", ftFloat, 1.0 / 3.0, "", R"({"campo":0.333333333333333})"},
        WriteCase{"floatNull", ftFloat, {}, "", R"({"campo":0})"},
        WriteCase{"single", ftSingle, 0.1, "", R"({"campo":0.100000001490116})"},
        WriteCase{"singleNull", ftSingle, {}, "", R"({"campo":0})"},
        WriteCase{"boolean", ftBoolean, true, "", R"({"campo":true})"},
        WriteCase{"booleanHint", ftBoolean, false, " BOOLEAN", R"({"campo":false})"},
        WriteCase{"booleanColumnOrigin", ftBoolean, true, "TABELA.ATIVO", R"({"campo":true})"},
        WriteCase{"booleanInteger", ftBoolean, true, "Integer", R"({"campo":1})"},
        WriteCase{"booleanNull", ftBoolean, {}, "", R"({"campo":false})"},
        WriteCase{"booleanIntegerNull", ftBoolean, {}, "integer", R"({"campo":0})"},
        WriteCase{"currency", ftCurrency, TCurrency{12345000}, "", R"({"campo":"1234,50"})"},
        WriteCase{"currency12", ftCurrency, TCurrency{120000}, "", R"({"campo":"12,00"})"},
        WriteCase{"currencyFour", ftCurrency, TCurrency{123456}, "", R"({"campo":"12,3456"})"},
        WriteCase{"currencyNegative", ftCurrency, TCurrency{-5000}, "", R"({"campo":"-0,50"})"},
        WriteCase{"currencyTiny", ftCurrency, TCurrency{-1}, "", R"({"campo":"-0,0001"})"},
        WriteCase{"currencyNull", ftCurrency, {}, "", R"({"campo":null})"},
        WriteCase{"bcd", ftBCD, TBcd::Parse("0.0165"), "", R"({"campo":0.0165})"},
        WriteCase{"bcdNull", ftBCD, {}, "", R"({"campo":null})"},
        WriteCase{"fmtBcdLong", ftFMTBcd, TBcd::Parse("12345678901234567890.5"), "",
                  R"({"campo":1.23456789012346E19})"},
        WriteCase{"fmtBcdNull", ftFMTBcd, {}, "", R"({"campo":null})"},
        WriteCase{"date", ftDate, kMoment, "", R"({"campo":"2024-06-28"})"},
        WriteCase{"dateNull", ftDate, {}, "", R"({"campo":null})"},
        WriteCase{"dateTime", ftDateTime, kMoment, "", R"({"campo":"2024-06-28 12:44:44"})"},
        WriteCase{"dateTimeNull", ftDateTime, {}, "", R"({"campo":null})"},
        WriteCase{"time", ftTime, kMoment, "", R"({"campo":"12.44.44"})"},
        WriteCase{"timeNull", ftTime, {}, "", R"({"campo":null})"},
        WriteCase{"timeStamp", ftTimeStamp, kMoment, "", R"({"campo":"12.44.44"})"},
        WriteCase{"timeStampNull", ftTimeStamp, {}, "", R"({"campo":null})"},
        WriteCase{"blob", ftBlob, TBytes{0, 127, 255}, "", R"({"campo":[0,127,255]})"},
        WriteCase{"blobEmpty", ftBlob, TBytes{}, "", R"({"campo":[]})"},
        WriteCase{"blobNull", ftBlob, {}, "", R"({"campo":[]})"},
        WriteCase{"graphic", ftGraphic, TBytes{1}, "", R"({"campo":[1]})"},
        WriteCase{"graphicNull", ftGraphic, {}, "", R"({"campo":[]})"},
        WriteCase{"stream", ftStream, TBytes{2, 3}, "", R"({"campo":[2,3]})"},
        WriteCase{"streamNull", ftStream, {}, "", R"({"campo":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under the comma settings the mapping cases give "1234,50" and "12.44.44" for the first two
// values; here they become "1234.50" and "12:44:44". The date-time and the float have the same
// text under both settings.
TEST(Writer, RegionalSettingsReachOnlyCurrencyAndTime) {
  auto table = Table({Def("C", ftCurrency), Def("T", ftTime), Def("D", ftDateTime), Def("F", ftFloat)},
                     {{TCurrency{12345000}, kMoment, kMoment, 1234.5}});
  TDataSetConverter point(PointSettings());
  EXPECT_EQ(ToJSON(*point.WriteRecord(table.get())),
            R"({"c":"1234.50","t":"12:44:44","d":"2024-06-28 12:44:44","f":1234.5})");
}

// The ID value is null, and the error is still expected: a null does not hide an unmapped type.
// The message names the field but not the type, so the type name is added to the test output.
TEST(Writer, TypesOutsideTheMappingFailWithTheLowerCaseName) {
  for (TFieldType type :
       {ftUnknown, ftWord, ftBytes, ftVarBytes, ftAutoInc, ftFmtMemo, ftFixedChar, ftADT, ftGuid, ftOraBlob, ftOraClob,
        ftVariant, ftFixedWideChar, ftOraTimeStamp, ftLongWord, ftByte, ftExtended, ftTimeStampOffset, ftObject}) {
    // NOME comes first and can be written, so the failure strikes when the record is already
    // partly built.
    auto table = Table({Def("NOME", ftString), Def("ID", type)}, {{std::string("x"), {}}});
    TDataSetConverter converter(PointSettings());
    try {
      converter.WriteAllRecords(table.get());
      ADD_FAILURE() << FieldTypeName(type);
    } catch (const EDataSetConverterException& e) {
      EXPECT_STREQ(e.what(), "Cannot find type for field \"id\"") << FieldTypeName(type);
    }
    table->EmptyDataSet();  // no record, no error
    EXPECT_EQ(converter.WriteAllRecords(table.get()), nullptr);
  }
}

// Lower-casing also covers letters outside ASCII, as the last field shows. "Codigo" and "CODIGO"
// end up with the same name and both pairs are kept, so an object can hold duplicate names. The
// unnamed field is left out together with its value 2.
TEST(Writer, MembersFollowFieldOrderAndSkipEmptyNames) {
  auto table =
      Table({Def("Codigo", ftInteger), Def("CODIGO", ftString), Def("", ftInteger), Def("DESCRIÇÃO", ftString)},
            {{1, std::string("a"), 2, std::string("d")}});
  TDataSetConverter converter(CommaSettings());
  EXPECT_EQ(ToJSON(*converter.WriteRecord(table.get())), R"({"codigo":1,"codigo":"a","descri\u00E7\u00E3o":"d"})");
}

// A null pointer, not an empty array or an error, reports that there is nothing to write. This
// holds for a null dataset, one without rows and a closed one, so callers must test the result
// before using it.
TEST(Writer, AbsentOrEmptyDataSetsGiveNoValue) {
  TDataSetConverter converter(PointSettings());
  EXPECT_EQ(converter.WriteRecord(nullptr), nullptr);
  EXPECT_EQ(converter.WriteAllRecords(nullptr), nullptr);
  auto table = Table({Def("A", ftInteger)});
  EXPECT_EQ(converter.WriteRecord(table.get()), nullptr);
  EXPECT_EQ(converter.WriteAllRecords(table.get()), nullptr);
  table->Close();
  EXPECT_EQ(converter.WriteAllRecords(table.get()), nullptr);
  // The same converter is used again once a row exists, so the earlier empty results must not
  // affect a later call.
  table->Open();
  table->AppendRow({7});
  EXPECT_EQ(ToJSON(*converter.WriteAllRecords(table.get())), R"([{"a":7}])");
}

// The cursor stands on record 2, yet the array begins with record 1: the walk covers the whole
// dataset, not the rest of it from the cursor.
TEST(Writer, AllRecordsInOrderAndTheCursorPutBack) {
  auto table = Table({Def("A", ftInteger)}, {{1}, {2}, {3}});
  table->SetRecNo(2);
  TDataSetConverter converter(PointSettings());
  EXPECT_EQ(ToJSON(*converter.WriteAllRecords(table.get())), R"([{"a":1},{"a":2},{"a":3}])");
  EXPECT_EQ(table->RecNo(), 2);
  // Relies on the cursor restored above; a walk that left it on the last row would give 3 here.
  EXPECT_EQ(ToJSON(*converter.WriteRecord(table.get())), R"({"a":2})");
  EXPECT_EQ(table->RecNo(), 2);
}

// Fails reading record 3, to show the clean-up of a failing walk.
class TFaultyTable : public TMemTable {
public:
  using TMemTable::TMemTable;

protected:
  // The error is limited to the browse state. Reads in other states, such as during an insert, go
  // on to TMemTable.
  const TFieldValue& ActiveValue(int index) const override {
    if (State() == TDataSetState::dsBrowse && RecNo() == 3) throw EDatabaseError("read failure");
    return TMemTable::ActiveValue(index);
  }
};

// An error raised by the dataset itself must reach the caller with its own type and message, not
// wrapped in a converter exception.
TEST(Writer, DataSetErrorsPassUnchangedAndTheCursorIsPutBack) {
  TFaultyTable table({Def("A", ftInteger)});
  table.Open();
  for (int i = 1; i <= 4; ++i) table.AppendRow({i});
  // The walk breaks off on record 3, so finding the cursor on 2 afterwards proves that it was put
  // back.
  table.SetRecNo(2);
  TDataSetConverter converter(PointSettings());
  try {
    converter.WriteAllRecords(&table);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "read failure");
  }
  EXPECT_EQ(table.RecNo(), 2);
}

// The origin text picks the shape of a nested dataset: "JSONArray" gives an array, "jsonobject" a
// single object, and other text leaves the field out. The blanks and lower case in the second hint
// must not matter.
TEST(Writer, NestedDataSetsByHint) {
  TFieldDef items = Def("ITENS", ftDataSet, "JSONArray");
  items.ChildDefs = {Def("X", ftInteger)};
  TFieldDef head = Def("CABECA", ftDataSet, " jsonobject ");
  head.ChildDefs = {Def("Y", ftString)};
  TFieldDef plain = Def("OUTRO", ftDataSet, "TABELA.OUTRO");
  plain.ChildDefs = {Def("Z", ftInteger)};
  auto table = Table({Def("ID", ftInteger), items, head, plain}, {{1}, {2}});
  // The rows go to the nested dataset of the current outer record, so the outer cursor has to be
  // placed before each call.
  auto add = [](TDataSet* nested, TFieldValue value) {
    nested->Append();
    nested->Fields(0).SetValue(std::move(value));
    nested->Post();
  };
  // Record 1: one item, no head. Record 2: two items and a head. "OUTRO" never shows.
  add(table->Fields(1).NestedDataSet(), 10);
  add(table->Fields(3).NestedDataSet(), 1);
  table->Next();
  add(table->Fields(1).NestedDataSet(), 20);
  add(table->Fields(1).NestedDataSet(), 21);
  add(table->Fields(2).NestedDataSet(), std::string("20"));
  add(table->Fields(3).NestedDataSet(), 2);
  table->First();
  TDataSetConverter converter(PointSettings());
  // Record 1 has no head row, so "cabeca" is absent there rather than null.
  EXPECT_EQ(ToJSON(*converter.WriteAllRecords(table.get())),
            R"([{"id":1,"itens":[{"x":10}]},{"id":2,"itens":[{"x":20},{"x":21}],"cabeca":{"y":"20"}}])");
  // An empty nested dataset under the hint JSONArray gives no member at all.
  static_cast<TMemTable*>(table->Fields(1).NestedDataSet())->EmptyDataSet();
  // The walk put the cursor back on record 1, so this writes the record whose items were just
  // removed.
  EXPECT_EQ(ToJSON(*converter.WriteRecord(table.get())), R"({"id":1})");
}

// The message must name the inner field "v", not the outer "itens".
TEST(Writer, NestedFailureReportsTheNestedFieldAndRestoresBothCursors) {
  TFieldDef items = Def("ITENS", ftDataSet, "JSONArray");
  items.ChildDefs = {Def("X", ftInteger), Def("V", ftVariant)};
  auto table = Table({Def("ID", ftInteger), items}, {{1}, {2}});
  // The nested rows belong to outer record 2. Record 1 has none and is written without trouble, so
  // the walk fails after it has moved through the outer table.
  table->Last();
  TDataSet* nested = table->Fields(1).NestedDataSet();
  nested->Append();
  nested->Post();
  nested->Append();
  nested->Post();
  // The nested walk fails on its first row, so a nested cursor that was not restored would not
  // stand on 2.
  nested->SetRecNo(2);
  TDataSetConverter converter(PointSettings());
  // The inner handler checks the message and rethrows, which lets EXPECT_THROW confirm that an
  // exception really came.
  EXPECT_THROW(
      {
        try {
          converter.WriteAllRecords(table.get());
        } catch (const EDataSetConverterException& e) {
          EXPECT_STREQ(e.what(), "Cannot find type for field \"v\"");
          throw;
        }
      },
      EDataSetConverterException);
  EXPECT_EQ(table->RecNo(), 2);
  EXPECT_EQ(nested->RecNo(), 2);
}

}  // namespace
}  // namespace corvalis::dataset_converter
