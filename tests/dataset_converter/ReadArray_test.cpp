/*
 * Reads JSON arrays into an in-memory table through ReadArray, in append and in edit mode, and
 * checks which records come out. A test calls Fill to build the table, Read to parse the text and
 * convert it, and Rows to get the records back as "N/S" strings. Fill replaces the table, while a
 * second Read without a Fill works on the rows the first one left.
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

class ReadArrayTest : public ::testing::Test {
protected:
  // A table of (N, S) with the given N values, S = "s" + N.
  void Fill(std::vector<int> ns) {
    // D gets no value from Fill. It is there so that a text that is no date can make an object
    // fail.
    FTable = Table({Def("N", ftInteger), Def("S", ftString), Def("D", ftDate)});
    for (int n : ns) {
      std::string text = "s";
      text += std::to_string(n);  // (operator+ on a literal trips a false GCC 12 -Wrestrict)
      FTable->AppendRow({n, text});
    }
    FTable->First();
  }
  void Read(const std::string& json, bool editMode) {
    FValue = json::ParseJSONValue(json);
    TJSONConverter(PointSettings()).ReadArray(&FValue->As<json::TJSONArray>(), FTable.get(), editMode);
  }
  // Walks the whole table and leaves the cursor at its end, so a test that looks at the state or
  // the current record must do so before calling this.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (FTable->First(); !FTable->Eof(); FTable->Next())
      rows.push_back(FTable->Fields(0).AsString() + "/" + FTable->Fields(1).AsString());
    return rows;
  }
  std::unique_ptr<TMemTable> FTable;
  std::unique_ptr<json::TJSONValue> FValue;
};

TEST_F(ReadArrayTest, AppendAddsOneRecordPerObjectInOrder) {
  Fill({});
  Read(R"([{"n":1},{"n":2},{"n":3}])", false);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/", "2/", "3/"}));
  Fill({9});
  Read(R"([[{"n":1},{"n":2}],{"n":3}])", false);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"9/s9", "1/", "2/", "3/"}));
}

TEST_F(ReadArrayTest, EditChangesRecordsByNumber) {
  Fill({1, 2, 3});
  Read(R"([{"s":"a"},{"s":"b"}])", true);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/a", "2/b", "3/s3"}));
  // An inner array counts as one element and numbers its own elements from 1 again.
  Read(R"([{"s":"x"},[{"s":"y"},{"s":"z"}],{"s":"w"}])", true);
  // Record 1 first gets "x", then the inner array starts at 1 again and writes "y" over it and "z"
  // to record 2. "w" is the third element of the outer array, so it goes to record 3.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/y", "2/z", "3/w"}));
}

// With a single record both objects edit that record. N stays 5 because the second object has no
// "n" and leaves the field alone.
TEST_F(ReadArrayTest, EditOnOneRecordLetsTheLastObjectWin) {
  Fill({1});
  Read(R"([{"n":5,"s":"a"},{"s":"b"}])", true);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"5/b"}));
}

// The first object inserts the record and the second edits it, so the result is one row and not
// two.
TEST_F(ReadArrayTest, EditOnAnEmptyDataSetStartsOneRecord) {
  Fill({});
  Read(R"([{"n":5,"s":"a"},{"s":"b"}])", true);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"5/b"}));
}

TEST_F(ReadArrayTest, AnElementThatIsNoObjectFailsAfterTheEarlierOnesWerePosted) {
  Fill({});
  EXPECT_THROW(Read(R"([{"n":1},{"n":2},5,{"n":3}])", false), json::EInvalidCast);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/", "2/"}));
}

TEST_F(ReadArrayTest, AFailingObjectStopsTheReadingInInsertState) {
  Fill({});
  EXPECT_THROW(Read(R"([{"n":1},{"n":2,"d":"bad","s":"t"},{"n":3}])", false), EDataSetConverterException);
  EXPECT_EQ(FTable->State(), TDataSetState::dsInsert);
  EXPECT_EQ(FTable->Fields(0).AsInteger(), 2);
  // Drops the half-filled record, whose N was already set to 2 when "bad" failed as a date.
  // Without this step the record would still be pending when Rows moves the cursor.
  FTable->Cancel();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/"}));
}

TEST_F(ReadArrayTest, EditBeyondTheLastRecordFailsInsteadOfOverwritingIt) {
  Fill({1, 2});
  EXPECT_THROW(Read(R"([{"s":"a"},{"s":"b"},{"s":"c"}])", true), EDatabaseError);
  // The first two edits stay posted although the third object has no record to go to.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/a", "2/b"}));
}

}  // namespace
}  // namespace corvalis::dataset_converter
