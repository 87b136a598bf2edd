/*
 * Sends a table with one field for each readable type through JSON text and back, once with point
 * and once with comma settings, and compares source and target. AllReadableTypes gives both tables
 * the same shape. The values given to AppendRow and the indexes 22 and 23 of the nested data sets
 * follow its order by position, so a field added there needs a value at the same place, and the
 * indexes may have to move.
 */
#include <gtest/gtest.h>

#include "TestTables.h"
#include "dataset_converter/Converter.h"
#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/JSONConverter.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"

namespace corvalis::dataset_converter {
namespace {

using namespace testing;
using namespace corvalis::db;

// Every type the reader accepts, written, sent as text, parsed and read back into an empty
// table of the same shape, gives the same values. (Currency is written as a string, which the
// reader does not take back; ftTime/ftTimeStamp carry the time of day only.)
std::vector<TFieldDef> AllReadableTypes() {
  TFieldDef items = Def("ITENS", ftDataSet, "JSONArray");
  items.ChildDefs = {Def("X", ftInteger), Def("QUANDO", ftDateTime)};
  TFieldDef head = Def("CABECA", ftDataSet, "JSONObject");
  head.ChildDefs = {Def("Y", ftWideString)};
  return {Def("S", ftString),
          Def("MEMO", ftMemo),
          Def("WS", ftWideString),
          Def("WM", ftWideMemo),
          Def("SI", ftSmallint),
          Def("I", ftInteger),
          Def("SH", ftShortint),
          Def("L", ftLargeint),
          Def("B", ftBoolean),
          Def("BI", ftBoolean, "Integer"),
          Def("F", ftFloat),
          Def("SG", ftSingle),
          Def("BCD", ftBCD),
          Def("FMT", ftFMTBcd),
          Def("D", ftDate),
          Def("T", ftTime),
          Def("TS", ftTimeStamp),
          Def("DT", ftDateTime),
          Def("BL", ftBlob),
          Def("GR", ftGraphic),
          Def("ST", ftStream),
          Def("AÇÃO", ftString),
          items,
          head};
}

TEST(RoundTrip, WriteThenReadBackEveryReadableType) {
  // Writer and reader get the same settings within a round, since a number or date written as text
  // can only be read back by the rules it was written with.
  for (const json::TFormatSettings& settings : {PointSettings(), CommaSettings()}) {
    auto source = Table(AllReadableTypes());
    const TDateTime moment = TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 0);
    // The integers sit at the limits of their types: -32768 for 16 bits, 2147483647 for 32 and 127
    // for 8. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the Largeint field would
    // come back changed if it passed through one on the way.
    source->AppendRow({std::string("Ação \"1\" \xF0\x9F\x98\x80 \xED\xA0\xBD"),
                       std::string("linha\r\nduas"),
                       std::string("w/"),
                       std::string("\x01\x1f"),
                       -32768,
                       2147483647,
                       127,
                       std::int64_t{9007199254740993},
                       true,
                       true,
                       -1234.5678,
                       0.1,
                       TBcd::Parse("12.3456"),
                       TBcd::Parse("-0.0165"),
                       moment.DateOf(),
                       moment.TimeOf(),
                       moment.TimeOf(),
                       moment,
                       TBytes{0, 1, 255},
                       TBytes{},
                       TBytes{7},
                       std::string("c")});
    source->AppendRow({});  // all null
    source->First();
    // The nested records are added while the first row is being edited, and each is posted before
    // the row itself. The second row gets no nested records.
    source->Edit();
    for (int x : {1, 2}) {
      TDataSet* items = source->Fields(22).NestedDataSet();
      items->Append();
      items->Fields(0).SetAsInteger(x);
      items->Fields(1).SetAsDateTime(moment);
      items->Post();
    }
    TDataSet* head = source->Fields(23).NestedDataSet();
    head->Append();
    head->Fields(0).SetAsString("cabeça");
    head->Post();
    source->Post();

    const std::string text = json::ToJSON(*TDataSetConverter::New(settings)->Attach(source.get())->ExportAllRecords());
    auto parsed = json::ParseJSONValue(text);
    auto target = Table(AllReadableTypes());
    // The converter is given a plain pointer into parsed, so parsed has to outlive the import.
    TJSONConverter::New(settings)->Attach(&parsed->As<json::TJSONArray>())->ImportAppend(target.get());

    ASSERT_EQ(target->RecordCount(), 2);
    source->First();
    target->First();
    // Leaves out the last two fields, the nested data sets, which have no single text to compare.
    // The comparison of the whole JSON text below covers them.
    for (int i = 0; i < source->FieldCount() - 2; ++i) {
      const TField& expected = source->Fields(i);
      const TField& actual = target->Fields(i);
      // In the all-null row only the four text types are compared here, by their AsString. Nulls
      // of the other types are left to the JSON comparison.
      if (expected.IsNull() && expected.DataType() != ftString && expected.DataType() != ftWideString &&
          expected.DataType() != ftMemo && expected.DataType() != ftWideMemo)
        continue;
      EXPECT_EQ(actual.AsString(), expected.AsString()) << expected.FieldName();
    }
    // Exporting the target must give the very text it was read from. This also checks the nested
    // records and the nulls skipped above.
    EXPECT_EQ(json::ToJSON(*TDataSetConverter::New(settings)->Attach(target.get())->ExportAllRecords()), text);
  }
}

}  // namespace
}  // namespace corvalis::dataset_converter
