/*
 * Tests the in-memory table: cursor movement, bookmarks, the edit and insert states, deletion, the
 * change log and nested datasets. The fixture starts each of its tests with three posted rows and
 * the cursor on the first. Many expectations concern where the cursor lands after an operation,
 * since the current record decides what the field accessors read and what Edit and Delete act on.
 */
#include "platform/dataset/MemTable.h"

#include <gtest/gtest.h>

#include "support/ChangeLog.h"

namespace corvalis::db {
namespace {

class MemTableTest : public ::testing::Test {
protected:
  MemTableTest() : Table({{.Name = "ID", .DataType = ftInteger}, {.Name = "NAME", .DataType = ftString}}) {
    Table.Open();
    for (int i = 1; i <= 3; ++i) Table.AppendRow({i, "n" + std::to_string(i)});
    Table.First();
  }
  // Walks the table and leaves the cursor at the end, so a test that needs a position must set it
  // again afterwards.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(Table.Fields(0).AsInteger());
    return ids;
  }
  TMemTable Table;
};

TEST_F(MemTableTest, CursorWalksEveryRecordOnce) {
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(Table.Eof());
  EXPECT_EQ(Table.RecNo(), 3);  // Next on the last record stays there
  Table.SetRecNo(2);
  EXPECT_EQ(Table.Fields(1).AsString(), "n2");
  // Record numbers start at 1, so both 0 and 4 are outside three rows.
  EXPECT_THROW(Table.SetRecNo(4), EDatabaseError);
  EXPECT_THROW(Table.SetRecNo(0), EDatabaseError);
  Table.Last();
  EXPECT_TRUE(Table.Eof());
  Table.Prior();
  EXPECT_EQ(Table.RecNo(), 2);
}

TEST_F(MemTableTest, BookmarksFollowRecordsNotPositions) {
  Table.SetRecNo(2);
  TBookmark mark = Table.GetBookmark();
  Table.First();
  // Insert puts the new record ahead of the current one, which moves the marked record from
  // position 2 to 3. The bookmark still finds it by identity, and becomes invalid when that record
  // is deleted.
  Table.Insert();
  Table.Fields(0).SetAsInteger(0);
  Table.Post();
  EXPECT_TRUE(Table.BookmarkValid(mark));
  Table.GotoBookmark(mark);
  EXPECT_EQ(Table.Fields(0).AsInteger(), 2);
  EXPECT_EQ(Table.RecNo(), 3);
  Table.Delete();
  EXPECT_FALSE(Table.BookmarkValid(mark));
  EXPECT_THROW(Table.GotoBookmark(mark), EDatabaseError);
  Table.FreeBookmark(mark);
  EXPECT_TRUE(mark.Empty());
}

TEST_F(MemTableTest, EditPostCancelAppend) {
  Table.SetRecNo(2);
  Table.Edit();
  EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
  Table.Fields(1).SetAsString("changed");
  Table.Cancel();
  EXPECT_EQ(Table.Fields(1).AsString(), "n2");
  Table.Edit();
  Table.Fields(1).SetAsString("changed");
  Table.Post();
  EXPECT_EQ(Table.Fields(1).AsString(), "changed");
  Table.Append();
  // A new record has no number until it is posted.
  EXPECT_EQ(Table.RecNo(), 0);
  EXPECT_TRUE(Table.Fields(0).IsNull());
  Table.Fields(0).SetAsInteger(4);
  Table.SetRecNo(1);  // moving posts the pending record
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4}));
}

// With no record to change, Edit goes to insert state, so the Post below adds a row. A closed
// table counts as empty whatever it held.
TEST(MemTable, EditOnAnEmptyDataSetStartsANewRecord) {
  TMemTable table({{.Name = "ID", .DataType = ftInteger}});
  EXPECT_TRUE(table.IsEmpty());  // closed
  table.Open();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.Bof());
  table.Edit();
  EXPECT_EQ(table.State(), TDataSetState::dsInsert);
  table.Fields(0).SetAsInteger(7);
  table.Post();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_FALSE(table.IsEmpty());
  table.Close();
  EXPECT_TRUE(table.IsEmpty());
}

TEST_F(MemTableTest, DeletingFromTheFirstRecordUntilEofEmptiesTheTable) {
  // Deleting the last record steps back to the one before and sets Eof. Deleting the first leaves
  // Eof clear with the next record current.
  Table.SetRecNo(3);
  Table.Delete();
  EXPECT_TRUE(Table.Eof());
  EXPECT_EQ(Table.RecNo(), 2);
  Table.First();
  Table.Delete();
  EXPECT_FALSE(Table.Eof());
  EXPECT_EQ(Table.Fields(0).AsInteger(), 2);  // the following record is current
  // There is no Next here because Delete itself brings up the following record. Calling both would
  // skip rows.
  for (Table.First(); !Table.Eof();) Table.Delete();
  EXPECT_TRUE(Table.IsEmpty());
  EXPECT_THROW(Table.Delete(), EDatabaseError);
}

// Row 2 is edited, row 1 deleted and row 9 added, so the log must hold three entries. Row 10 was
// inserted and deleted within the same log and leaves no trace.
TEST_F(MemTableTest, ChangeLogKeepsStatesOriginalsAndOrder) {
  Table.SetRecNo(2);
  Table.Edit();
  Table.Fields(1).SetAsString("edited");
  Table.Post();
  Table.Edit();  // an edit that changes nothing journals nothing new
  Table.Post();
  Table.SetRecNo(1);
  Table.Delete();
  Table.Append();
  Table.Fields(0).SetAsInteger(9);
  Table.Post();
  Table.Append();
  Table.Fields(0).SetAsInteger(10);
  Table.Post();
  Table.Delete();  // an inserted record is forgotten

  // A fatal failure inside the helper only leaves the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(corvalis::testing::ExpectEditDeleteInsert(Table.Changes(), "edited", 1, 9));

  // Merging empties the log and keeps the rows as they now stand.
  Table.MergeChangeLog();
  EXPECT_EQ(Table.ChangeCount(), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 3, 9}));
}

TEST(MemTable, LoadRowRestoresADelta) {
  // The field is a decimal while the loaded values are text, integers and doubles, so reading them
  // back as TBcd shows that LoadRow converts both current and original values.
  TMemTable table({{.Name = "ID", .DataType = ftFMTBcd}});
  table.Open();
  table.LoadRow({.RowID = 5, .RowState = TRowState::rsDeleted, .Original = {std::string("1")}});
  table.LoadRow({.RowID = 6, .RowState = TRowState::rsModified, .Current = {2}, .Original = {std::string("3")}});
  // No RowID is given, so the row takes 7, one above the highest loaded so far.
  table.LoadRow({.RowState = TRowState::rsInserted, .Current = {4.5}});
  // The deleted row stays in the change list but is not counted as a record.
  EXPECT_EQ(table.RecordCount(), 2);
  const auto changes = table.Changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]->RowID, 5u);
  EXPECT_EQ(std::get<TBcd>(changes[0]->Original[0]).ToString(), "1");
  EXPECT_EQ(changes[2]->RowID, 7u);
  EXPECT_EQ(std::get<TBcd>(changes[2]->Current[0]).ToString(), "4.5");
}

TEST(MemTable, EachRecordHasItsOwnNestedDataSet) {
  TFieldDef nested{.Name = "ITEMS", .DataType = ftDataSet, .ChildDefs = {{.Name = "X", .DataType = ftInteger}}};
  TMemTable table({nested});
  table.Open();
  table.Append();
  TDataSet* first = table.Fields(0).NestedDataSet();
  ASSERT_NE(first, nullptr);
  first->Append();
  first->Fields(0).SetAsInteger(1);
  // The nested row is posted while its outer record is still being inserted.
  first->Post();
  table.Post();
  table.Append();
  table.Post();
  EXPECT_TRUE(table.Fields(0).NestedDataSet()->IsEmpty());
  table.First();
  // Coming back to a record gives the same dataset object, so the pointer taken earlier is still
  // usable.
  EXPECT_EQ(table.Fields(0).NestedDataSet(), first);
  EXPECT_EQ(first->RecordCount(), 1);
}

}  // namespace
}  // namespace corvalis::db
