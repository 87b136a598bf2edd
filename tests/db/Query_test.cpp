// Queries, declared fields, the connection pool and transactions, on SQLite and PostgreSQL.
#include "platform/db/Query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/ConnectionPool.h"
#include "platform/db/DriverValue.h"
#include "platform/threads/WorkerPool.h"
#include "support/BackendDatabase.h"

namespace corvalis::db {
namespace {

using corvalis::testing::BackendDatabase;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TFieldDef Def(const char* name, TFieldType type, int precision = 0, int scale = 0) {
  return TFieldDef{.Name = name, .DataType = type, .Precision = precision, .Scale = scale};
}

// Runs its tests once for each name in kBackends. SetUp makes a new database and new tables before
// each test, so a test can count rows from zero and leave its own rows behind. Scripts for
// FDb->Run write {s} before a table name where the queries write corvalis.
class QueryTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    CORVALIS_SKIP_WITHOUT_BACKEND(GetParam());
    FDb = std::make_unique<BackendDatabase>(GetParam());
    // The columns of livre have no type, which SQLite accepts and PostgreSQL refuses, so that
    // table is made on SQLite only.
    const bool pg = FDb->IsPg();
    // Extra columns around and between the ones a query declares, in another order.
    FDb->Run(std::string("CREATE TABLE {s}amostra (extra1 VARCHAR(10), preco NUMERIC(38,30), nome VARCHAR(20), ") +
             "quando TIMESTAMP, qtd NUMERIC(1,0), extra2 INTEGER);" +
             (pg ? "" : "CREATE TABLE {s}livre (valor, quando);"));
  }

  std::unique_ptr<BackendDatabase> FDb;
};

TEST_P(QueryTest, DeclaredFieldsComeInDeclaredOrderWithExactValues) {
  TDatabaseConnection connection(FDb->Params());
  TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.amostra (extra1, preco, nome, quando, qtd, extra2)",
                 "values (:e1, :preco, :nome, :quando, :qtd, :e2)"});
  // Parameters are found without regard to case: "E1" here sets the :e1 of the statement.
  insert.ParamByName("E1").SetAsString("x");
  insert.ParamByName("PRECO").SetAsBCD(TBcd::Parse("1.123456789012345678901234567891"));
  insert.ParamByName("nome").SetAsString("Ação");
  insert.ParamByName("quando").SetAsDateTime(TDateTime::EncodeDateTime(2024, 2, 29, 13, 45, 10, 0));
  insert.ParamByName("qtd").SetAsInteger(7);
  insert.ParamByName("e2").SetAsInteger(42);
  EXPECT_EQ(insert.ExecSQL(), 1);
  // The same query object runs again with its parameters cleared, which stores nulls. Only extra2
  // gets a value, 1, so that the row can be told from the first one.
  insert.ParamByName("E1").Clear();
  insert.ParamByName("PRECO").Clear();
  insert.ParamByName("nome").Clear();
  insert.ParamByName("quando").Clear();
  insert.ParamByName("qtd").Clear();
  insert.ParamByName("e2").SetAsInteger(1);
  EXPECT_EQ(insert.ExecSQL(), 1);

  TQuery query(connection, "tAmostra");
  // :k and :K are one parameter, so one assignment fills both places. With 42 only the first row
  // matches; with 0 the second condition holds for both rows, and the descending order puts 42
  // before 1.
  query.SetSQL({"select * from corvalis.amostra", "where extra2 = :k or :K = 0", "order by extra2 desc"});
  query.ParamByName("k").SetAsInteger(42);
  // Four of the six columns are declared, in an order that differs from the table's, so the fields
  // have to be matched to the result by name and not by position. The names also differ in case
  // from the columns.
  query.AddFieldDef(Def("QUANDO", ftDateTime));
  query.AddFieldDef(Def("NOME", ftString));
  query.AddFieldDef(Def("PRECO", ftFMTBcd, 38, 30));
  query.AddFieldDef(Def("QTD", ftBCD, 1, 0));
  query.Open();
  ASSERT_EQ(query.FieldCount(), 4);
  EXPECT_EQ(query.Fields(0).FieldName(), "QUANDO");
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.Fields(0).AsDateTime().ToString(), "2024-02-29 13:45:10");
  EXPECT_EQ(query.Fields(1).AsString(), "Ação");
  // PostgreSQL's numeric arrives as text: every digit kept. SQLite's NUMERIC affinity keeps a
  // double, so there the value is the double's shortest form.
  EXPECT_EQ(query.Fields(2).AsBCD().ToString(), FDb->IsPg()
                                                    ? "1.123456789012345678901234567891"
                                                    : TBcd::FromDouble(1.123456789012345678901234567891).ToString());
  EXPECT_EQ(query.Fields(3).AsBCD().ToString(), "7");

  // The query has to be closed first, because Open on an open query does not run the statement
  // again and the new value of k would have no effect.
  query.Close();
  query.ParamByName("k").SetAsInteger(0);
  query.Open();
  ASSERT_EQ(query.RecordCount(), 2);
  // Moves to the row with extra2 = 1, whose declared columns are all null.
  query.Next();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(query.Fields(i).IsNull()) << i;
}

// The two declarations differ only in case and take their value from the same result column.
// Filling the first field must therefore leave the value intact for the second.
TEST_P(QueryTest, AColumnDeclaredTwiceReadsTheSameValueTwice) {
  TDatabaseConnection connection(FDb->Params());
  TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.amostra (nome, extra2) values (:nome, 1)"});
  insert.ParamByName("nome").SetAsString("Descrição da peça");
  ASSERT_EQ(insert.ExecSQL(), 1);
  TQuery query(connection);
  query.SetSQL({"select * from corvalis.amostra"});
  query.AddFieldDef(Def("NOME", ftString));
  query.AddFieldDef(Def("nome", ftString));
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.Fields(0).AsString(), "Descrição da peça");
  EXPECT_EQ(query.Fields(1).AsString(), query.Fields(0).AsString());
}

TEST_P(QueryTest, OpenOnceRunsOnce) {
  TDatabaseConnection connection(FDb->Params());
  FDb->Run("INSERT INTO {s}amostra (nome, extra2) VALUES ('a', 1);");
  TQuery query(connection);
  query.SetSQL({"select * from corvalis.amostra"});
  query.AddFieldDef(Def("NOME", ftString));
  query.Open();
  // Added while the query is open, so a second run of the statement would show two records.
  FDb->Run("INSERT INTO {s}amostra (nome, extra2) VALUES ('b', 2);");
  query.Open();  // already open: not run again
  EXPECT_EQ(query.RecordCount(), 1);
}

// Each record's values as text ("null" for a null value).
std::vector<std::string> RecordTexts(const TQuery& query) {
  // Reads the current record only and does not move the cursor, so it serves both a First/Next
  // loop and a StreamRows receiver.
  std::vector<std::string> texts;
  for (int i = 0; i < query.FieldCount(); ++i)
    texts.push_back(query.Fields(i).IsNull() ? "null" : query.Fields(i).AsString());
  return texts;
}

// StreamRows calls the receiver once for each row, with that row as the query's current record.
// The test reads the same statement through Open and through StreamRows and expects equal texts,
// with declared fields and without.
TEST_P(QueryTest, StreamRowsSeesTheRecordsOpenKeepsAndKeepsNone) {
  TDatabaseConnection connection(FDb->Params());
  // The first price has 8 digits before the point and 30 after it, which fills NUMERIC(38,30). The
  // second row is all null and the third has an empty name, so a null taken for an empty string,
  // or the reverse, would show.
  FDb->Run(
      "INSERT INTO {s}amostra (nome, preco, quando, qtd, extra2) VALUES ('Ação 𝄞', "
      "12345678.123456789012345678901234567890,"
      " '2024-06-28 12:44:44', 1, 1), (NULL, NULL, NULL, NULL, 2), ('', -0.5, '1899-12-29 23:59:59', 0, 3);");
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared fields" : "the result's columns");
    // Builds a new query for each way of reading. The order by extra2 keeps the rows in the same
    // sequence in both, which the comparison of the two lists needs.
    auto make = [&] {
      auto query = std::make_unique<TQuery>(connection);
      query->SetSQL({"select nome, preco, quando, qtd from corvalis.amostra order by extra2"});
      if (declared)
        for (auto def : {Def("QTD", ftBCD), Def("NOME", ftString), Def("QUANDO", ftDateTime), Def("PRECO", ftFMTBcd),
                         Def("nome", ftString)})  // one column read twice
          query->AddFieldDef(def);
      return query;
    };
    auto opened = make();
    opened->Open();
    std::vector<std::vector<std::string>> kept;
    for (opened->First(); !opened->Eof(); opened->Next()) kept.push_back(RecordTexts(*opened));
    ASSERT_EQ(kept.size(), 3u);

    auto streamed = make();
    std::vector<std::vector<std::string>> seen;
    streamed->StreamRows([&] {
      EXPECT_EQ(streamed->RecordCount(), 1);  // one row at a time
      seen.push_back(RecordTexts(*streamed));
    });
    EXPECT_EQ(seen, kept);
    EXPECT_FALSE(streamed->Active());
    // An open query is read as it stands and stays open.
    seen.clear();
    // The loop above left this query at its end, yet the receiver still gets all three rows:
    // streaming an open query starts from its first record.
    opened->StreamRows([&] { seen.push_back(RecordTexts(*opened)); });
    EXPECT_EQ(seen, kept);
    EXPECT_TRUE(opened->Active());
  }
  // A failing statement or a failing receiver leaves the query closed.
  TQuery missing(connection);
  missing.SetSQL({"select * from corvalis.nao_existe"});
  // The statement itself fails here, before there is a row for the receiver.
  EXPECT_THROW(missing.StreamRows([] {}), EDatabaseError);
  EXPECT_FALSE(missing.Active());
  TQuery failing(connection);
  failing.SetSQL({"select nome from corvalis.amostra"});
  // The receiver throws at the first row. Its own exception reaches the caller, and the query is
  // closed on the way out.
  EXPECT_THROW(failing.StreamRows([] { throw std::runtime_error("receiver"); }), std::runtime_error);
  EXPECT_FALSE(failing.Active());
}

TEST_P(QueryTest, DeclaredColumnMissingFromTheResultIsNamed) {
  TDatabaseConnection connection(FDb->Params());
  TQuery query(connection, "tAmostra");
  query.SetSQL({"select * from corvalis.amostra"});
  query.AddFieldDef(Def("NOME", ftString));
  query.AddFieldDef(Def("DESCONTO", ftFMTBcd));
  // The message carries the column's name as it was declared and the name given to the query's
  // constructor. The NOME column is in the result, so only DESCONTO can be the cause.
  ASSERT_THAT(
      [&] { query.Open(); },
      ThrowsMessage<EDatabaseError>(StrEq("Column \"DESCONTO\" of tAmostra is not in the result of its statement")));
  EXPECT_FALSE(query.Active());
}

// With no AddFieldDef the fields take the order and the types of the result: VARCHAR gives
// ftString, NUMERIC ftFMTBcd and TIMESTAMP ftDateTime, on both backends.
TEST_P(QueryTest, WithoutDeclaredFieldsTheResultColumnsAreUsed) {
  TDatabaseConnection connection(FDb->Params());
  FDb->Run("INSERT INTO {s}amostra (nome, preco, quando, extra2) VALUES ('a', 2.5, '2020-01-02 03:04:05', 1);");
  TQuery query(connection);
  query.SetSQL({"select nome, preco, quando from corvalis.amostra"});
  query.Open();
  ASSERT_EQ(query.FieldCount(), 3);
  EXPECT_EQ(query.Fields(0).DataType(), ftString);
  EXPECT_EQ(query.Fields(1).DataType(), ftFMTBcd);
  EXPECT_EQ(query.Fields(2).DataType(), ftDateTime);
  EXPECT_EQ(query.Fields(1).AsBCD().ToString(), "2.5");
  EXPECT_EQ(query.Fields(2).AsDateTime().ToString(), "2020-01-02 03:04:05");
}

TEST_P(QueryTest, DriverErrorsCarryTheDriversMessage) {
  TDatabaseConnection connection(FDb->Params());
  TQuery query(connection);
  query.SetSQL({"select * from corvalis.nao_existe"});
  // Only the table's name is looked for, because the rest of the text differs between the two
  // drivers.
  ASSERT_THAT([&] { query.Open(); }, ThrowsMessage<EDatabaseError>(HasSubstr("nao_existe")));
}

// On a dispatch pool with one place, a call waiting on a database server lets the next call
// run; SQLite's work is the call's own and keeps the place.
TEST_P(QueryTest, AStatementWaitingOnAServerLetsAnotherCallRun) {
  threads::TWorkerPool pool(4, 1, std::chrono::seconds(30));
  std::mutex lock;
  std::vector<std::string> ended;
  // Set once the first call has its connection. The test waits for it before posting the second
  // call, so the first one is already running and holds the pool's only place.
  std::atomic<bool> started = false;
  pool.Post([&] {
    TDatabaseConnection connection(FDb->Params());
    connection.Open();  // connecting waits on the server too: the statement is what is shown
    started = true;
    TQuery query(connection);
    // The half second of pg_sleep gives the other call time to run and end first. On SQLite the
    // first call keeps its place until it ends, so "query" comes first there.
    query.SetSQL({FDb->IsPg() ? "select pg_sleep(0.5) as n" : "select count(*) as n from corvalis.amostra"});
    query.Open();
    // Taken only after Open has returned. Holding the lock during the statement would block the
    // other call too, and the order in ended would no longer show whether the place was given up.
    std::lock_guard guard(lock);
    ended.push_back("query");
  });
  while (!started) std::this_thread::yield();
  pool.Post([&] {
    std::lock_guard guard(lock);
    ended.push_back("other");
  });
  // Both calls use local variables of this test by reference and write to ended, so they must be
  // finished before ended is read without the lock.
  pool.Join();
  const std::vector<std::string> expected =
      FDb->IsPg() ? std::vector<std::string>{"other", "query"} : std::vector<std::string>{"query", "other"};
  EXPECT_EQ(ended, expected);
}

TEST_P(QueryTest, TransactionsCommitAndRollBack) {
  // Counts through a connection of its own, which sees only committed rows. Counting on the
  // connection under test would include the rows of its open transaction.
  auto count = [&] {
    TDatabaseConnection other(FDb->Params());
    TQuery query(other);
    query.SetSQL({"select count(*) as n from corvalis.amostra"});
    query.AddFieldDef(Def("N", ftLargeint));
    query.Open();
    return query.Fields(0).AsLargeInt();
  };
  TDatabaseConnection connection(FDb->Params());
  TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.amostra (nome) values (:nome)"});
  insert.ParamByName("nome").SetAsString("a");

  connection.StartTransaction();
  // A second start is refused and leaves the first transaction open, as the insert and the
  // Rollback that follow show.
  EXPECT_THROW(connection.StartTransaction(), EDatabaseError);
  insert.ExecSQL();
  connection.Rollback();
  EXPECT_EQ(count(), 0);

  connection.StartTransaction();
  insert.ExecSQL();
  connection.Commit();
  EXPECT_EQ(count(), 1);
  // The Commit before this one ended the transaction, so there is nothing left to commit and the
  // call fails.
  EXPECT_THROW(connection.Commit(), EDatabaseError);

  connection.StartTransaction();  // left open: closing the connection rolls it back
  insert.ExecSQL();
  connection.Close();
  EXPECT_EQ(count(), 1);
}

TEST_P(QueryTest, BrokenPooledConnectionIsReplacedNeverHandedOut) {
  auto params = FDb->Params();
  params["Pooled"] = "true";
  params["POOL_MaximumItems"] = "2";
  auto& pool = TConnectionPool::Instance();
  // The pool is one shared instance, so it is emptied first, to keep sessions of earlier tests out
  // of the counts, and again at the end, so that none stays idle on a database this test is done
  // with.
  pool.Clear();
  FDb->Run("INSERT INTO {s}amostra (nome) VALUES ('a');");
  // The connection lives only for the call. Its end gives the session back to the pool, which is
  // why one idle session is counted after each successful call.
  auto names = [&] {
    TDatabaseConnection connection(params);
    TQuery query(connection);
    query.SetSQL({"select nome from corvalis.amostra"});
    query.Open();
    return query.Fields(0).AsString();
  };
  EXPECT_EQ(names(), "a");
  EXPECT_EQ(pool.IdleCount(params), 1);
  EXPECT_EQ(names(), "a");
  EXPECT_EQ(pool.IdleCount(params), 1);  // the same session served again

  if (FDb->IsPg()) {
    // Every session of the database is killed on the server: the idle pooled one is dead.
    corvalis::testing::RunPgScript(
        corvalis::testing::PgTestDatabase::AdminConnInfo(),
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + FDb->Pg().Name() + "';");
    // The dead session is replaced within the call, so the caller gets its row and no error.
    EXPECT_EQ(names(), "a");
  } else {
    // The file goes away: the idle session is not handed out; the open fails, and once the
    // file is back the next call works again.
    const auto moved = FDb->File().string() + ".away";
    std::filesystem::rename(FDb->File(), moved);
    // On POSIX systems an open file can still be read after it is renamed, so an idle session
    // handed out as it is could still return "a" here. The call has to fail, and the count of 0
    // shows that the old session was dropped and the failed open left none behind.
    EXPECT_THROW(names(), EDatabaseError);
    EXPECT_EQ(pool.IdleCount(params), 0);
    std::filesystem::rename(moved, FDb->File());
    EXPECT_EQ(names(), "a");
  }
  pool.Clear();
}

TEST_P(QueryTest, PoolNeverExceedsItsMaximum) {
  auto params = FDb->Params();
  params["Pooled"] = "true";
  params["POOL_MaximumItems"] = "1";
  params["POOL_WaitTimeout"] = "200";
  auto& pool = TConnectionPool::Instance();
  pool.Clear();
  {
    TDatabaseConnection first(params);
    first.Open();
    TDatabaseConnection second(params);
    // The first connection holds the only place the pool allows, so this Open gives up once
    // POOL_WaitTimeout has passed.
    EXPECT_THROW(second.Open(), EDatabaseError);
  }
  // The first connection went out of scope with the block above, which freed its place for this
  // one.
  TDatabaseConnection third(params);
  EXPECT_NO_THROW(third.Open());
  third.Close();
  pool.Clear();
}

INSTANTIATE_TEST_SUITE_P(Backends, QueryTest, ::testing::ValuesIn(corvalis::testing::kBackends));

// SQLite keeps what it was given: date-times as text in several spellings, decimals as text,
// integers or doubles. The declared types read each of them.
TEST(QuerySqlite, ReadsEveryStorageClassIntoTheDeclaredTypes) {
  BackendDatabase db("SQLite");
  // A SQLite column without a type converts nothing, so valor holds text, an integer, a double and
  // again text in the first four rows. The fourth number has 31 digits, more than a double could
  // keep, and so shows that the text is read directly.
  db.Run(
      "CREATE TABLE livre (k INTEGER, valor, quando);"
      "INSERT INTO livre VALUES (1, '0.0165', '2024-02-29 13:45:10'), (2, 2, '2024-02-29T13:45:10'),"
      " (3, 7.6, '2024-02-29 13:45:10.123456'), (4, '123456789012345678901234567890.5', '2024-02-29'),"
      " (5, NULL, NULL);");
  TDatabaseConnection connection(db.Params());
  TQuery query(connection);
  query.SetSQL({"select * from corvalis.livre order by k"});
  // Precision and scale of 38 leave no digits before the point on paper, but they do not limit
  // what is read: the fourth value keeps its 30 leading digits.
  query.AddFieldDef(Def("VALOR", ftFMTBcd, 38, 38));
  query.AddFieldDef(Def("QUANDO", ftDateTime));
  query.Open();
  // Fractions of a second are cut to milliseconds, .123456 to .123, and a date without a time
  // reads as midnight.
  const std::pair<const char*, const char*> expected[] = {{"0.0165", "2024-02-29 13:45:10"},
                                                          {"2", "2024-02-29 13:45:10"},
                                                          {"7.6", "2024-02-29 13:45:10.123"},
                                                          {"123456789012345678901234567890.5", "2024-02-29 00:00:00"}};
  for (const auto& [valor, quando] : expected) {
    EXPECT_EQ(query.Fields(0).AsBCD().ToString(), valor);
    EXPECT_EQ(query.Fields(1).AsDateTime().ToString(), quando);
    query.Next();
  }
  // Four steps of Next have led to the fifth row, where both columns are null.
  EXPECT_TRUE(query.Fields(0).IsNull());
  EXPECT_TRUE(query.Fields(1).IsNull());
}

// The fraction is cut and not rounded, so .999999 gives .999 and cannot carry into the next day. A
// zone such as -03, +05:30 or Z is accepted but does not shift the time, and missing seconds count
// as 0.
TEST(DriverValue, DateTimeTextAsDatabasesWriteIt) {
  const std::pair<const char*, const char*> good[] = {{"2024-01-31 23:59:59", "2024-01-31 23:59:59"},
                                                      {"2024-01-31T23:59:59", "2024-01-31 23:59:59"},
                                                      {"2024-01-31 23:59:59.5", "2024-01-31 23:59:59.500"},
                                                      {"2024-01-31 23:59:59.999999", "2024-01-31 23:59:59.999"},
                                                      {"2024-01-31 23:59", "2024-01-31 23:59:00"},
                                                      {"2024-01-31 23:59:59-03", "2024-01-31 23:59:59"},
                                                      {"2024-01-31 23:59:59+05:30", "2024-01-31 23:59:59"},
                                                      {"2024-01-31T23:59:59Z", "2024-01-31 23:59:59"},
                                                      {"2024-01-31", "2024-01-31 00:00:00"},
                                                      {"0001-01-01 00:00:00", "0001-01-01 00:00:00"},
                                                      {"9999-12-31T23:59:59", "9999-12-31 23:59:59"},
                                                      {"2024-02-29 00:00:00", "2024-02-29 00:00:00"}};
  for (const auto& [text, expected] : good) {
    TDateTime value;
    ASSERT_TRUE(TryParseDatabaseDateTime(text, value)) << text;
    EXPECT_EQ(value.ToString(), expected) << text;
  }
  // Bad texts of the plain form's length among them: every part is checked at its place.
  for (const char* text : {"2024-02-30 00:00:00", "2024-01-31 24:00:00", "2024-01-31 x", "31/01/2024", "2024-01-31 ",
                           "2023-02-29 00:00:00", "2024-01-31 23:60:00", "2024-01-31 23:59:60", "2024-13-01 00:00:00",
                           "0000-01-01 00:00:00", "2024-01-3a 00:00:00", "2024-01-31 2:59:59 ", "2024/01/31 23:59:59",
                           "+024-01-31 23:59:59", "2024-01-31 23:59:5/"}) {
    // A bad text gives false and no exception. Among the cases are days a month does not have,
    // such as 30 February or 29 February 2023, a sign in place of a digit, and "/", the character
    // just before "0" in ASCII, which a check of the upper bound alone would let through.
    TDateTime value;
    EXPECT_FALSE(TryParseDatabaseDateTime(text, value)) << text;
  }
}

}  // namespace
}  // namespace corvalis::db
