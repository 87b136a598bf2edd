// The text writer against the converter: over the same dataset, under both regional settings,
// the text must equal the converter's values written by json::AppendJSON, byte for byte.
#include "dataset_converter/DataSetTextWriter.h"

#include <gtest/gtest.h>

#include "TestTables.h"
#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/DataSetConverterException.h"
#include "platform/json/JSONWriter.h"

namespace corvalis::dataset_converter {
namespace {

using namespace testing;
using namespace corvalis::db;

// The converter's text for all records ("null" for no array) and the writer's.
std::string ConverterText(TDataSet& table, const json::TFormatSettings& settings) {
  // The converter returns a null pointer when there is no record, which the next line turns into
  // the JSON word.
  const auto array = TDataSetConverter(settings).WriteAllRecords(&table);
  return array ? json::ToJSON(*array) : "null";
}
// Each call builds a new writer, so whatever it caches can pass from row to row within one call
// but not between calls.
std::string WriterText(TDataSet& table, const json::TFormatSettings& settings) {
  std::string text = "prefix ";  // what the reply holds already stays
  TDataSetTextWriter(table, settings).AppendAllRecords(text, table);
  // Shows that the writer appends. The seven characters are then removed so that the result
  // compares directly with the converter's text.
  EXPECT_EQ(text.substr(0, 7), "prefix ");
  return text.substr(7);
}

// The 567 milliseconds let a writer that rounds be noticed: the second must stay 44.
const TDateTime kMoment = TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 567);
// The lowest year, which needs padding to four digits and lies far before day zero.
const TDateTime kEarly = TDateTime::EncodeDateTime(1, 1, 1, 0, 0, 0, 0);
// One millisecond before day zero, so MSecs() is -1. Division that cuts toward zero would place it
// on day 0 instead of day -1.
const TDateTime kNegative = TDateTime::EncodeDateTime(1899, 12, 29, 23, 59, 59, 999);

// One field of each mapped type, with the boolean and nested hints; rows of typical values,
// edge values and nulls.
std::unique_ptr<TMemTable> EveryType() {
  // One hint is written plainly and the other in lower case with spaces around it, so both paths
  // must trim and ignore case alike.
  TFieldDef nestedArray = Def("ITENS", ftDataSet, "JSONArray");
  nestedArray.ChildDefs = {Def("X", ftInteger), Def("Nome", ftString)};
  TFieldDef nestedObject = Def("CABECA", ftDataSet, " jsonobject ");
  nestedObject.ChildDefs = {Def("Y", ftCurrency)};
  // The order matters: the nested fields stand at indexes 24 and 25, which the code below uses,
  // and the rows give values for the 24 fields before them. Among the values, -9007199254740993 is
  // beyond what a double holds exactly, so an integer written by way of a double would show. The
  // third row has text that is not valid UTF-8: a cut-off sequence, an encoded surrogate and a
  // lone 0xFF byte. It also has a negative zero and a decimal with 38 places. The field with the
  // empty name gives no member.
  auto table = Table({Def("TEXTO", ftString),
                      Def("Memo", ftMemo),
                      Def("LARGO", ftWideString),
                      Def("NOTA", ftWideMemo),
                      Def("PEQUENO", ftSmallint),
                      Def("INTEIRO", ftInteger),
                      Def("CURTO", ftShortint),
                      Def("GRANDE", ftLargeint),
                      Def("REAL", ftFloat),
                      Def("SIMPLES", ftSingle),
                      Def("ATIVO", ftBoolean),
                      Def("FLAG", ftBoolean, "Integer"),
                      Def("VALOR", ftCurrency),
                      Def("ALIQUOTA", ftBCD),
                      Def("PRECISO", ftFMTBcd),
                      Def("DIA", ftDate),
                      Def("MOMENTO", ftDateTime),
                      Def("HORA", ftTime),
                      Def("CARIMBO", ftTimeStamp),
                      Def("DADOS", ftBlob),
                      Def("IMAGEM", ftGraphic),
                      Def("FLUXO", ftStream),
                      Def("", ftInteger),
                      Def("AÇÃO", ftString),
                      nestedArray,
                      nestedObject},
                     {
                         {std::string("Ação \"x\" / \\ \t\n\r\b\f\x01\x1F"),
                          std::string("Café ☕ 𝄞 😀"),
                          std::string("Águas"),
                          std::string("línea\u2028"),
                          -32768,
                          2147483647,
                          -128,
                          std::int64_t{-9007199254740993},
                          1.0 / 3.0,
                          0.1,
                          true,
                          true,
                          TCurrency{12345000},
                          TBcd::Parse("0.0165"),
                          TBcd::Parse("12345678901234567890.5"),
                          kMoment,
                          kMoment,
                          kMoment,
                          kMoment,
                          TBytes{0, 127, 255},
                          TBytes{},
                          TBytes{1},
                          7,
                          std::string("ç")},
                         {},  // every field null
                         {std::string(""),
                          std::string("\xF0\x9F\x98"),
                          std::string("\xED\xA0\x80 lone"),
                          std::string("\xFF"),
                          0,
                          -1,
                          127,
                          std::int64_t{0},
                          -0.0,
                          3.0e38,
                          false,
                          false,
                          TCurrency{-1},
                          TBcd::Parse("-0.00000000000000000000000000000000000001"),
                          TBcd::Parse("1E-5"),
                          kEarly,
                          kNegative,
                          kNegative,
                          kEarly,
                          TBytes{9},
                          TBytes{2, 3},
                          TBytes{},
                          0,
                          std::string("")},
                     });
  // Nested rows for the first record only.
  auto add = [](TDataSet* nested, TRecordValues values) {
    // The nested dataset has its own insert state, so the outer record is not put into edit for
    // this.
    nested->Append();
    for (std::size_t i = 0; i < values.size(); ++i) nested->Fields(static_cast<int>(i)).SetValue(values[i]);
    nested->Post();
  };
  // NestedDataSet() belongs to the current record, so the cursor must be on the first row before
  // the nested rows are added.
  table->First();
  add(table->Fields(24).NestedDataSet(), {10, std::string("ü")});
  // A null inside a nested row, so that nulls are compared below the top level too.
  add(table->Fields(24).NestedDataSet(), {11, TFieldValue()});
  add(table->Fields(25).NestedDataSet(), {TCurrency{5000}});
  // Two steps from the first of three records end on record 3, the position the next test expects
  // to find again after both walks.
  table->Next();
  table->Next();
  return table;
}

TEST(TextWriter, EveryTypeUnderBothSettingsMatchesTheConverter) {
  auto table = EveryType();
  for (const auto& settings : {PointSettings(), CommaSettings()}) {
    // Both texts come from the same table object, so the converter must leave it as it was for the
    // writer to see the same rows.
    const std::string expected = ConverterText(*table, settings);
    EXPECT_EQ(WriterText(*table, settings), expected) << settings.DecimalSeparator;
    EXPECT_EQ(table->RecNo(), 3);  // the cursor is put back, as the converter puts it
  }
  // The converter's settings do show: the two texts differ.
  EXPECT_NE(ConverterText(*table, PointSettings()), ConverterText(*table, CommaSettings()));
}

TEST(TextWriter, OneRecordMatchesWriteRecord) {
  auto table = EveryType();
  // EveryType leaves the cursor on the last record. The first one is wanted because it has the
  // nested rows and the fullest values.
  table->First();
  for (const auto& settings : {PointSettings(), CommaSettings()}) {
    std::string text;
    // Without a prefix this time: the text starts empty and must equal the single object, with no
    // array around it.
    TDataSetTextWriter(*table, settings).AppendRecord(text, *table);
    EXPECT_EQ(text, json::ToJSON(*TDataSetConverter(settings).WriteRecord(table.get())));
  }
}

// A table without records gives the word null and not an empty array. The writer gives the same
// for a table that was never opened.
TEST(TextWriter, NoRecordIsNull) {
  auto empty = Table({Def("ID", ftInteger)});
  EXPECT_EQ(WriterText(*empty, PointSettings()), "null");
  EXPECT_EQ(ConverterText(*empty, PointSettings()), "null");
  TMemTable closed({Def("ID", ftInteger)});
  EXPECT_EQ(WriterText(closed, PointSettings()), "null");
}

TEST(TextWriter, FailsAsTheConverterFails) {
  // Unmapped types (also under an empty name, which gives no member), and a boolean under the
  // hint Integer whose reading fails the same way on both paths.
  struct Case {
    // The field definitions and the single row that make up one failing table. The ftWord field
    // holds a null, which shows that the type is enough to fail and no value is needed.
    std::vector<TFieldDef> defs;
    TRecordValues row;
  };
  const std::vector<Case> cases = {
      {{Def("ID", ftInteger), Def("GUID", ftGuid)}, {1, std::string("{00000000-0000-0000-0000-000000000000}")}},
      {{Def("", ftAutoInc)}, {1}},
      {{Def("N", ftWord)}, {{}}},
  };
  for (const auto& c : cases) {
    // A row is given in each case because a table without records is answered with null.
    auto table = Table(c.defs, {c.row});
    // Both start empty, so a path that does not throw leaves its text empty.
    std::string converterError, writerError;
    try {
      ConverterText(*table, PointSettings());
    } catch (const std::exception& e) {
      // The messages are compared and not the exception types, so both paths must name the same
      // problem in the same words.
      converterError = e.what();
    }
    try {
      WriterText(*table, PointSettings());
    } catch (const std::exception& e) {
      writerError = e.what();
    }
    // Without this line two paths that both succeed would compare as equal empty texts and pass.
    EXPECT_FALSE(converterError.empty());
    EXPECT_EQ(writerError, converterError);
  }
}

// Several decimals come in pairs that step from 15 to 16 digits: 123456789012345 and
// 1234567890123456, 1E14 and 1E15, 0.123456789012345 and 0.1234567890123456. On the small side
// 0.00001 stands against 0.0000099.
TEST(TextWriter, DecimalsAndMomentsMatchTheConverterRowAfterRow) {
  // Decimals on both sides of the digit count and magnitudes written without an exponent, and
  // moments whose days share a slot of the writer's day cache (64 days apart) or lie before
  // day zero, one after another through the same writer.
  const char* decimals[] = {"0",
                            "-0.5",
                            "100",
                            "0.1",
                            "-12.34",
                            "123456789012345",
                            "99999999999999.9",
                            "1234567890123456",
                            "999999999999999.9",
                            "1E14",
                            "1E15",
                            "0.00001",
                            "0.000012345678901234",
                            "0.0000099",
                            "0.123456789012345",
                            "0.1234567890123456"};
  // The second moment is 64 days after 2024-06-28, so 2024-08-31, and the third goes back to the
  // first day. A cache that trusted the slot without comparing the day would repeat the wrong
  // date. The fifth is -1 - 64 days + 1 ms, exactly midnight of day -64, 1899-10-27, beside
  // kNegative at the very end of its day.
  const TDateTime moments[] = {kMoment,
                               TDateTime::FromMSecs(kMoment.MSecs() + 64 * kMSecsPerDay),
                               TDateTime::EncodeDateTime(2024, 6, 28, 0, 0, 0, 0),
                               kNegative,
                               TDateTime::FromMSecs(kNegative.MSecs() - 64 * kMSecsPerDay + 1),
                               kEarly,
                               TDateTime::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)};
  std::vector<TRecordValues> rows;
  // Sixteen decimals meet seven moments in turn, so row 7 has kMoment again and each moment comes
  // back at least once after others have used the cache.
  for (std::size_t i = 0; i < std::size(decimals); ++i)
    rows.push_back({TBcd::Parse(decimals[i]), moments[i % std::size(moments)]});
  // The rows share one table because the cache is tested only when one writer handles them one
  // after another.
  auto table = Table({Def("VALOR", ftFMTBcd), Def("MOMENTO", ftDateTime)}, rows);
  for (const auto& settings : {PointSettings(), CommaSettings()})
    EXPECT_EQ(WriterText(*table, settings), ConverterText(*table, settings)) << settings.DecimalSeparator;
}

}  // namespace
}  // namespace corvalis::dataset_converter
