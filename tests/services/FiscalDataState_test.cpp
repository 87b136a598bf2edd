// The state the fiscal replies are kept under: the same while nothing changes, another after
// every commit by anyone, and none where it cannot be told.
#include "services/FiscalDataState.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/TempFolder.h"
#include "support/TestDatabases.h"

namespace corvalis::services {
namespace {

// Each call opens a connection of its own and closes it again, so a commit made here reaches the
// state under test from outside. The ASSERT leaves only this helper: the calling test goes on
// after a failed open.
void Exec(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(FiscalDataState, SQLiteTheSameUntilACommitAndNoneWithoutTheFile) {
  corvalis::testing::TempFolder folder;
  const auto file = folder.Path() / "fiscal.db";
  // WAL mode is stored in the database, so the later connections work in it too. A commit then
  // goes to the log beside the file first, and the main file may stay as it was until a
  // checkpoint.
  Exec(file, "PRAGMA journal_mode = WAL; CREATE TABLE ncm (ncm TEXT)");
  TFiscalDataState state({{"DriverID", "SQLite"}, {"Database", file.string()}}, false);
  const auto first = state();
  ASSERT_TRUE(first);
  EXPECT_EQ(state(), first);
  Exec(file, "INSERT INTO ncm VALUES ('01')");  // another connection
  const auto second = state();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(state(), second);
  // Nothing is written to the database between the second and third state, so the difference must
  // come from this call alone.
  NoteLocalChange();  // ApplyChanges of this process
  const auto third = state();
  EXPECT_NE(third, second);

  // The same object has already answered for this path, so this covers a file that goes away under
  // a state in use.
  std::filesystem::rename(file, file.string() + ".away");
  EXPECT_FALSE(state());
}

TEST(FiscalDataState, DriversThatCannotTellGiveAStateOnlyWithATimeToLive) {
  const db::ConnectionParams odbc = {{"DriverID", "ODBC"}, {"DataSource", "nowhere"}};
  // These two calls differ only in the second argument, so it alone decides whether a state comes
  // out.
  EXPECT_FALSE(TFiscalDataState(odbc, false)());
  EXPECT_TRUE(TFiscalDataState(odbc, true)());
  // Without any DriverID the answer is an empty state, not an exception, which would fail the
  // test.
  const db::ConnectionParams none = {};
  EXPECT_FALSE(TFiscalDataState(none, false)());
}

TEST(FiscalDataState, PostgreSQLTheCountOfTheTriggers) {
  if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (test.sh starts one)";
  corvalis::testing::PgTestDatabase db;
  TFiscalDataState state(db.Params(), false);
  EXPECT_FALSE(state());  // no counter table: nothing is kept
  db.Run(corvalis::testing::SchemaScript("postgresql.sql"));
  // A new object is made once the script has created the counter. The test does not settle whether
  // `state`, which has already found none, would notice it later.
  TFiscalDataState counted(db.Params(), false);
  const auto first = counted();
  ASSERT_TRUE(first);
  EXPECT_EQ(counted(), first);
  // The order matters: the first UPDATE and the DELETE need the row that the INSERT adds.
  const char* changes[] = {
      "INSERT INTO corvalis.beneficio_icms VALUES ('SP1','SP','00','2020-01-01',NULL,'2020-01-01','E')",
      "UPDATE corvalis.beneficio_icms SET cst = '41'",
      "UPDATE corvalis.beneficio_icms SET cst = '41' WHERE uf = 'XX'",  // a statement, no row: counted too
      "DELETE FROM corvalis.beneficio_icms",
      "TRUNCATE corvalis.ncm",
  };
  auto last = first;
  for (const char* change : changes) {
    db.Run(change);
    const auto now = counted();
    ASSERT_TRUE(now) << change;
    EXPECT_NE(now, last) << change;
    // Each state is compared with the one just before it. Compared with `first` alone, a count
    // that moved once and then stood still would pass.
    last = now;
  }
}

}  // namespace
}  // namespace corvalis::services
