/*
 * Checks how TJSONConverter::ReadObject writes the members of a JSON object into a dataset record,
 * either editing the current one or appending a new one. A parameterised suite edits a single
 * field per case and compares the stored value or the error message. The tests after it cover
 * member look-up, posting and the state left by a failure, and a fixture with nested datasets
 * covers replacing, editing and ignoring inner records. After a failure the record stays open, so
 * the caller has to cancel it before going on.
 */
#include <gtest/gtest.h>

#include "TestTables.h"
#include "dataset_converter/DataSetConverterException.h"
#include "dataset_converter/JSONConverter.h"
#include "platform/json/JSONParser.h"

namespace corvalis::dataset_converter {
namespace {

using namespace testing;
using namespace corvalis::db;

// Keeps a null field apart from an empty text: an object read into a string field gives "", a JSON
// null gives this marker.
constexpr const char* kNull = "<null>";

struct ReadCase {
  const char* name;
  TFieldType type;
  TFieldValue initial;   // the record's value before the edit
  std::string json;      // the member's JSON value
  std::string expected;  // the field's AsString afterwards, kNull, or the converter's message
  // Decides how expected is read: as the field's text when false, as the full exception message
  // when true.
  bool fails = false;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Tests for null first, so that a cleared field cannot be mistaken for one that holds empty text.
std::string Text(const TField& field) { return field.IsNull() ? kNull : field.AsString(); }

class ReaderMapping : public ::testing::TestWithParam<ReadCase> {};

// Edits the one record of a one-field table (field ALIQUOTA) with {"aliquota": <json>}.
TEST_P(ReaderMapping, OneMemberPerRow) {
  const ReadCase& c = GetParam();
  auto table = Table({Def("ALIQUOTA", c.type)}, {{c.initial}});
  auto object = json::ParseJSONValue(R"({"aliquota":)" + c.json + "}");
  // The comma settings matter to several cases: the number 1.5 is stored in a string field as
  // "1,5", the text "0,5" counts as a number for a boolean, and the text "1.5" is refused for a
  // float.
  TJSONConverter converter(CommaSettings());
  if (c.fails) {
    try {
      // The third argument chooses the mode: true edits the current record, false appends a new
      // one.
      converter.ReadObject(&object->As<json::TJSONObject>(), table.get(), true, 0);
      ADD_FAILURE() << "no error";
    } catch (const EDataSetConverterException& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);  // neither cancelled nor posted
    table->Cancel();
    // The field holds its value in storage form, so the initial value goes through the same
    // conversion before the two are compared.
    EXPECT_EQ(table->Fields(0).Value(), TField::ConvertForStorage(table->Fields(0).Def(), c.initial));
    return;
  }
  converter.ReadObject(&object->As<json::TJSONObject>(), table.get(), true, 0);
  EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Text(table->Fields(0)), c.expected);
}

// Builds the expected message. The value part is empty when the member is an array or an object,
// as in the case blob256.
std::string Invalid(const std::string& value) { return "Valor [" + value + "] inválido para o campo [aliquota]"; }

// Integer fields turn unusable input into 0: "4x", 42.5, true and 2147483648, which is one above
// the 32-bit maximum. A number that parses but does not fit the field fails instead, as 70000 does
// for a smallint. Currency is rounded to four decimals, 12.34567 to 12.3457. Times are stored on
// the day 1899-12-30, and 24:00:00 is refused. Binary fields take an array of whole numbers; 256,
// 1.5 and "a" are rejected. A JSON null clears fields of the mapped types, but for a type outside
// the mapping even null is an error.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderMapping,
    ::testing::Values(
        ReadCase{"stringText", ftString, std::string("old"), R"("novo \u00e7")", "novo ç"},
        ReadCase{"stringNumberRegional", ftWideString, {}, "1.5", "1,5"},
        ReadCase{"stringInteger", ftMemo, {}, "42", "42"}, ReadCase{"stringTrue", ftWideMemo, {}, "true", "true"},
        ReadCase{"stringObject", ftString, std::string("old"), R"({"a":1})", ""},
        ReadCase{"stringNull", ftString, std::string("old"), "null", kNull},
        ReadCase{"integerString", ftInteger, 1, R"("42")", "42"}, ReadCase{"integerNumber", ftInteger, 1, "42", "42"},
        ReadCase{"integerBadText", ftInteger, 1, R"("4x")", "0"},
        ReadCase{"integerFraction", ftInteger, 1, "42.5", "0"}, ReadCase{"integerTrue", ftInteger, 1, "true", "0"},
        ReadCase{"integerTooBig", ftInteger, 1, "2147483648", "0"},
        ReadCase{"integerNull", ftInteger, 1, "null", kNull},
        ReadCase{"smallintOutOfRange", ftSmallint, 1, "70000", Invalid("70000"), true},
        ReadCase{"shortint", ftShortint, 1, "-5", "-5"},
        ReadCase{"largeint", ftLargeint, std::int64_t{1}, R"("-9223372036854775808")", "-9223372036854775808"},
        ReadCase{"largeintTooBig", ftLargeint, std::int64_t{1}, "9223372036854775808", "0"},
        ReadCase{"largeintNull", ftLargeint, std::int64_t{1}, "null", kNull},
        ReadCase{"booleanTrue", ftBoolean, false, "true", "True"},
        ReadCase{"booleanFalseText", ftBoolean, true, R"("FALSE")", "False"},
        ReadCase{"booleanZero", ftBoolean, true, "0", "False"},
        ReadCase{"booleanRegionalText", ftBoolean, false, R"("0,5")", "True"},
        ReadCase{"booleanYesKeeps", ftBoolean, true, R"("yes")", "True"},
        ReadCase{"booleanObjectKeeps", ftBoolean, true, "{}", "True"},
        ReadCase{"booleanNull", ftBoolean, true, "null", kNull}, ReadCase{"floatNumber", ftFloat, 0.0, "1.5", "1.5"},
        ReadCase{"floatString", ftFloat, 2.0, R"("1.5")", Invalid("1.5"), true},
        ReadCase{"floatNull", ftFloat, 2.0, "null", kNull},
        ReadCase{"bcd", ftBCD, TBcd::Parse("1"), "0.0165", "0.0165"},
        ReadCase{"fmtBcd", ftFMTBcd, TBcd::Parse("1"), "-12.5", "-12.5"},
        ReadCase{"fmtBcdTrue", ftFMTBcd, TBcd::Parse("1"), "true", Invalid("true"), true},
        ReadCase{"fmtBcdNull", ftFMTBcd, TBcd::Parse("1"), "null", kNull},
        ReadCase{"single", ftSingle, 0.0, "0.1", "0.10000000149011612"},
        ReadCase{"singleNull", ftSingle, 1.0, "null", kNull},
        ReadCase{"currency", ftCurrency, TCurrency{}, "12.34567", "12.3457"},
        ReadCase{"currencyWriterText", ftCurrency, TCurrency{}, R"("12.50")", Invalid("12.50"), true},
        ReadCase{"currencyHuge", ftCurrency, TCurrency{}, "1e300", Invalid("1E300"), true},
        ReadCase{"currencyNull", ftCurrency, TCurrency{1}, "null", kNull},
        ReadCase{"date", ftDate, {}, R"("2024-06-28")", "2024-06-28 00:00:00"},
        ReadCase{"dateInvalid", ftDate, {}, R"("2024-13-01")", Invalid("2024-13-01"), true},
        ReadCase{"dateNull", ftDate, TDateTime(), "null", kNull},
        ReadCase{"dateTime", ftDateTime, {}, R"("2024-06-28 12:44:44")", "2024-06-28 12:44:44"},
        ReadCase{"dateTimeOtherSeparators", ftDateTime, {}, R"("2024/06/28T12.44.44")", "2024-06-28 12:44:44"},
        ReadCase{"dateTimeWideSeparators", ftDateTime, {}, "\"2024\u00B706\u00B728 12:44:44\"", "2024-06-28 12:44:44"},
        ReadCase{"dateTimeNoHour", ftDateTime, {}, R"("2024-06-28")", Invalid("2024-06-28"), true},
        ReadCase{"dateTimeNull", ftDateTime, TDateTime(), "null", kNull},
        ReadCase{"time", ftTime, {}, R"("12:44:44")", "1899-12-30 12:44:44"},
        ReadCase{"time24", ftTime, {}, R"("24:00:00")", Invalid("24:00:00"), true},
        ReadCase{"timeNull", ftTime, TDateTime(), "null", kNull},
        ReadCase{"timeStamp", ftTimeStamp, {}, R"("12:44:44")", "1899-12-30 12:44:44"},
        ReadCase{"timeStampNull", ftTimeStamp, TDateTime(), "null", kNull},
        ReadCase{"blobEmpty", ftBlob, TBytes{1}, "[]", ""},
        ReadCase{"blobBytes", ftGraphic, TBytes{}, "[0,255]", std::string("\x00\xff", 2)},
        ReadCase{"blob256", ftBlob, TBytes{1}, "[256]", Invalid(""), true},
        ReadCase{"blobText", ftStream, TBytes{1}, R"(["a"])", Invalid(""), true},
        ReadCase{"blobFraction", ftBlob, TBytes{1}, "[1.5]", Invalid(""), true},
        ReadCase{"blobNotArray", ftBlob, TBytes{1}, R"("AAE=")", Invalid("AAE="), true},
        ReadCase{"blobNull", ftBlob, TBytes{1}, "null", kNull},
        ReadCase{"autoIncOutside", ftAutoInc, 1, "2", Invalid("2"), true},
        ReadCase{"guidOutsideNull", ftGuid, {}, "null", Invalid("null"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The look-up uses the field name in lower case and compares exactly, so the member "NCM" does not
// reach the field NCM, which keeps its value. Of the two "outro" members the first counts, giving
// 1, and "extra" has no field and is ignored.
TEST(Reader, MemberLookUpIsExactAndTheFirstPairCounts) {
  auto table = Table({Def("NCM", ftString), Def("Outro", ftInteger)}, {{std::string("keep"), 5}});
  auto object = json::ParseJSONValue(R"({"NCM":"x","outro":1,"outro":2,"extra":3})");
  TJSONConverter converter(PointSettings());
  converter.ReadObject(&object->As<json::TJSONObject>(), table.get(), true, 0);
  EXPECT_EQ(table->Fields(0).AsString(), "keep");
  EXPECT_EQ(table->Fields(1).AsInteger(), 1);
}

// An object that matches no field still adds a record, with its field left null.
TEST(Reader, AppendPostsEvenWithoutMatchingMembers) {
  auto table = Table({Def("A", ftInteger)}, {{1}});
  auto object = json::ParseJSONValue(R"({"b":1})");
  TJSONConverter converter(PointSettings());
  converter.ReadObject(&object->As<json::TJSONObject>(), table.get(), false, 0);
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_TRUE(table->Fields(0).IsNull());
  // A null object or a null dataset makes the call do nothing, so the count stays at 2.
  converter.ReadObject(nullptr, table.get(), false, 0);
  converter.ReadObject(&object->As<json::TJSONObject>(), nullptr, false, 0);
  EXPECT_EQ(table->RecordCount(), 2);
}

// Fields are filled in field order: A is stored, B fails, and C is not reached. Nothing is rolled
// back, and the new record stays open in the insert state, unposted, which is why the count is
// still 0.
TEST(Reader, AFailedRecordKeepsTheFieldsSetSoFar) {
  auto table = Table({Def("A", ftInteger), Def("B", ftDate), Def("C", ftString)});
  auto object = json::ParseJSONValue(R"({"a":7,"b":"bad","c":"x"})");
  TJSONConverter converter(PointSettings());
  EXPECT_THROW(converter.ReadObject(&object->As<json::TJSONObject>(), table.get(), false, 0),
               EDataSetConverterException);
  EXPECT_EQ(table->State(), TDataSetState::dsInsert);
  EXPECT_EQ(table->Fields(0).AsInteger(), 7);
  EXPECT_TRUE(table->Fields(2).IsNull());
  EXPECT_EQ(table->RecordCount(), 0);
}

// A field's refusal to be written is reported with the same message as a bad value, carrying the
// member's value and the lower-case field name.
TEST(Reader, ReadOnlyFieldsRejectTheirMember) {
  TFieldDef def = Def("A", ftInteger);
  def.ReadOnly = true;
  auto table = Table({def}, {{1}});
  auto object = json::ParseJSONValue(R"({"a":2})");
  TJSONConverter converter(PointSettings());
  try {
    converter.ReadObject(&object->As<json::TJSONObject>(), table.get(), true, 0);
    ADD_FAILURE();
  } catch (const EDataSetConverterException& e) {
    EXPECT_STREQ(e.what(), "Valor [2] inválido para o campo [a]");
  }
}

// Sets up one outer record with three nested datasets: ITENS read from an array, CABECA from an
// object, and OUTRO without a hint. ITENS starts with the X values 1, 2 and 3, which lets the
// tests tell replaced rows from kept ones.
class NestedReader : public ::testing::Test {
protected:
  NestedReader() {
    TFieldDef items = Def("ITENS", ftDataSet, "JSONArray");
    items.ChildDefs = {Def("X", ftInteger), Def("D", ftDate)};
    TFieldDef head = Def("CABECA", ftDataSet, "JSONObject");
    head.ChildDefs = {Def("Y", ftString)};
    TFieldDef plain = Def("OUTRO", ftDataSet);
    plain.ChildDefs = {Def("Z", ftInteger)};
    FTable = Table({Def("ID", ftInteger), items, head, plain}, {{1}});
    // The outer record is held in edit while its nested rows are added and is posted after them.
    FTable->Edit();
    for (int x : {1, 2, 3}) {
      TDataSet* nested = Items();
      nested->Append();
      nested->Fields(0).SetAsInteger(x);
      nested->Post();
    }
    FTable->Post();
  }
  TDataSet* Items() const { return FTable->Fields(1).NestedDataSet(); }
  std::vector<int> ItemXs() const {
    std::vector<int> xs;
    // Walks the nested dataset itself, so its cursor is at the end afterwards.
    for (Items()->First(); !Items()->Eof(); Items()->Next()) xs.push_back(Items()->Fields(0).AsInteger());
    return xs;
  }
  // Edits the outer record and returns "ok" or the exception's message. After a message the table
  // is still being edited, so the tests call Cancel before they look at the data or read again.
  std::string Read(const std::string& json) {
    auto object = json::ParseJSONValue(json);
    TJSONConverter converter(PointSettings());
    try {
      converter.ReadObject(&object->As<json::TJSONObject>(), FTable.get(), true, 0);
    } catch (const EDataSetConverterException& e) {
      return e.what();
    }
    return "ok";
  }
  std::unique_ptr<TMemTable> FTable;
};

// The new rows take the place of the old ones instead of being added: 1, 2, 3 becomes 7, 8. An
// empty array therefore empties the nested dataset.
TEST_F(NestedReader, ArrayReplacesAllNestedRecords) {
  EXPECT_EQ(Read(R"({"itens":[{"x":7},{"x":8}]})"), "ok");
  EXPECT_EQ(ItemXs(), (std::vector<int>{7, 8}));
  EXPECT_EQ(Read(R"({"itens":[]})"), "ok");
  EXPECT_TRUE(Items()->IsEmpty());
}

// The old rows must still be there once the edit is cancelled. A null is refused too, although it
// clears a plain field.
TEST_F(NestedReader, NonArrayFailsAndKeepsTheNestedRecords) {
  EXPECT_EQ(Read(R"({"itens":{"x":7}})"), "Valor [] inválido para o campo [itens]");
  FTable->Cancel();
  EXPECT_EQ(ItemXs(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Read(R"({"itens":null})"), "Valor [null] inválido para o campo [itens]");
}

// The inner error about field "d" is replaced by one that names the outer field. The value in
// brackets is empty because the member is an array. An element that is not an object, such as 5,
// fails in the same way.
TEST_F(NestedReader, NestedErrorsAreReportedAtTheDataSetField) {
  EXPECT_EQ(Read(R"({"itens":[{"x":1,"d":"2024-13-01"}]})"), "Valor [] inválido para o campo [itens]");
  FTable->Cancel();
  EXPECT_EQ(Read(R"({"itens":[5]})"), "Valor [] inválido para o campo [itens]");
}

// The first call finds CABECA empty and creates its record. The second edits that record, so the
// count stays at 1 and "a" becomes "b". OUTRO has no hint, so its member is ignored whether it is
// an array or null.
TEST_F(NestedReader, ObjectEditsTheNestedCurrentRecordAndUnknownIsIgnored) {
  EXPECT_EQ(Read(R"({"cabeca":{"y":"a"},"outro":[{"z":1}]})"), "ok");
  EXPECT_EQ(Read(R"({"cabeca":{"y":"b"},"outro":null})"), "ok");
  TDataSet* head = FTable->Fields(2).NestedDataSet();
  EXPECT_EQ(head->RecordCount(), 1);
  EXPECT_EQ(head->Fields(0).AsString(), "b");
  EXPECT_TRUE(FTable->Fields(3).NestedDataSet()->IsEmpty());
  // The hint for an object does not accept an array, not even an empty one.
  EXPECT_EQ(Read(R"({"cabeca":[]})"), "Valor [] inválido para o campo [cabeca]");
}

}  // namespace
}  // namespace corvalis::dataset_converter
