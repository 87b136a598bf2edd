// The row-at-a-time writer refuses values it would write into a wrong stream: out of the order
// of a row's values, of another form than their column's data type, or for no column.
#include "platform/storage/FDBinaryWriter.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/storage/FDBinaryReader.h"

using namespace corvalis::db;

namespace {

TFDStorageColumn Column(std::string name, TFDDataType type) {
  TFDStorageColumn column;
  column.Name = std::move(name);
  column.DataType = type;
  return column;
}

// The memo stands between the two small columns on purpose, so that the order of the columns and
// the order of the values in the stream differ.
TFDStorage Head() {
  TFDStorage head;
  auto& table = head.Tables.emplace_back();
  table.Name = std::string("t");
  table.Columns = {Column("ID", TFDDataType::dtInt32), Column("NOTE", TFDDataType::dtMemo),
                   Column("NAME", TFDDataType::dtAnsiString)};
  return head;
}

TEST(FDBinaryTableWriter, ValuesThatWouldMisplaceBytesAreRefused) {
  // The memo's value goes after the small ones: ID (0), NAME (2), then NOTE (1).
  EXPECT_EQ(TFDBinaryTableWriter(Head()).ValueOrder(), (std::vector<std::uint16_t>{0, 2, 1}));
  const struct {
    const char* Name;
    // A case makes only Put calls and does not end the row, so the refusal has to come from Put
    // itself.
    std::function<void(TFDBinaryTableWriter&)> Puts;
    const char* Message;
  } cases[] = {
      {"column order",
       [](auto& w) {
         w.Put(2, std::string_view("b"));
         w.Put(0, std::int64_t{1});
       },
       "Row values out of stream order"},
      {"large after small",
       [](auto& w) {
         // NOTE is the last in the order, so no other column may follow it, not even one with a
         // higher index.
         w.Put(1, std::string_view("memo"));
         w.Put(2, std::string_view("b"));
       },
       "Row values out of stream order"},
      {"same column twice",
       [](auto& w) {
         // A repeated column is refused as well: each value must come strictly later in the order
         // than the one before.
         w.Put(0, std::int64_t{1});
         w.Put(0, std::int64_t{2});
       },
       "Row values out of stream order"},
      {"wrong form", [](auto& w) { w.Put(0, std::string_view("1")); },
       "Value of column ID does not fit its data type dtInt32"},
      {"no such column", [](auto& w) { w.Put(3, std::int64_t{1}); }, "Row value for a column that does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // One writer per case, so a row broken off by a refusal has no effect on the next case.
    TFDBinaryTableWriter writer(Head());
    writer.BeginRow(0);
    try {
      c.Puts(writer);
      ADD_FAILURE() << "not refused";
    } catch (const EFDStorageError& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
  // A new row starts the order again.
  TFDBinaryTableWriter writer(Head());
  for (std::uint32_t row = 0; row < 2; ++row) {
    writer.BeginRow(row);
    writer.Put(0, std::int64_t{row});
    // NAME is left out: the order allows gaps, it only forbids going back.
    writer.Put(1, std::string_view("memo"));
    writer.EndRow();
  }
  const TFDStorage read = ReadFDBinary(writer.Finish());
  ASSERT_EQ(read.Tables.at(0).Rows.size(), 2u);
  // Values are kept with their column index, so the column left out is absent from the row and
  // NOTE still comes back under 1.
  EXPECT_EQ(read.Tables[0].Rows[1].Original, (TFDRowValues{{0, std::int64_t{1}}, {1, std::string("memo")}}));
}

}  // namespace
