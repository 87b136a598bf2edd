// Transactions and the pool when things go wrong: the state a connection is in after every
// outcome, what goes back to the pool, and the limits on waiting for the database.
#include "platform/db/DatabaseConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/db/ConnectionOptions.h"
#include "platform/db/ConnectionPool.h"
#include "platform/db/Query.h"
#include "support/BackendDatabase.h"
#include "support/FaultEnv.h"

namespace corvalis::db {
namespace {

using corvalis::testing::BackendDatabase;
using corvalis::testing::TFaultEnv;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class TransactionTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    CORVALIS_SKIP_WITHOUT_BACKEND(GetParam());
    FDb = std::make_unique<BackendDatabase>(GetParam());
    FDb->Run("CREATE TABLE {s}amostra (nome VARCHAR(20));");
    TConnectionPool::Instance().Clear();
  }
  void TearDown() override { TConnectionPool::Instance().Clear(); }

  ConnectionParams Pooled() const {
    auto params = FDb->Params();
    params["Pooled"] = "true";
    return params;
  }

  static void Insert(TDatabaseConnection& connection, const std::string& name) {
    TQuery insert(connection);
    insert.SetSQL({"insert into corvalis.amostra (nome) values (:nome)"});
    insert.ParamByName("nome").SetAsString(name);
    insert.ExecSQL();
  }

  long long Count() const {
    TDatabaseConnection connection(FDb->Params());
    long long n = 0;
    connection.Session() << "select count(*) from corvalis.amostra", soci::into(n);
    return n;
  }

  std::unique_ptr<BackendDatabase> FDb;
};

// What InTransaction() says after each injected failure, and that the connection then goes on.
TEST_P(TransactionTest, StateIsKnownAfterEveryFailure) {
  TDatabaseConnection connection(FDb->Params());
  TFaultEnv faults;
  TScopedDatabaseEnv scope(faults);

  faults.FailFrom(TDatabaseStep::Begin);
  EXPECT_THROW(connection.StartTransaction(), EDatabaseError);
  EXPECT_FALSE(connection.InTransaction());
  faults.Heal();

  connection.StartTransaction();
  Insert(connection, "a");
  faults.FailFrom(TDatabaseStep::Commit);
  EXPECT_THROW(connection.Commit(), EDatabaseError);
  EXPECT_TRUE(connection.InTransaction());  // nothing was sent: still open, still to roll back
  faults.Heal();
  connection.Rollback();
  EXPECT_FALSE(connection.InTransaction());
  EXPECT_EQ(Count(), 0);

  connection.StartTransaction();
  Insert(connection, "b");
  faults.FailFrom(TDatabaseStep::Rollback);
  EXPECT_THROW(connection.Rollback(), EDatabaseError);
  EXPECT_FALSE(connection.InTransaction());
  EXPECT_TRUE(connection.Broken());  // its state unknown: dropped, which ends the transaction
  faults.Heal();
  connection.Close();
  EXPECT_EQ(Count(), 0);

  connection.StartTransaction();  // a fresh session
  Insert(connection, "c");
  connection.Commit();
  EXPECT_EQ(Count(), 1);
}

// A connection left inside a transaction (a call that ended by an exception) is rolled back
// before the pool takes it; one whose rollback fails is dropped and its place freed.
TEST_P(TransactionTest, PoolTakesBackOnlyCleanSessions) {
  const auto params = Pooled();
  auto& pool = TConnectionPool::Instance();
  {
    TDatabaseConnection connection(params);
    connection.StartTransaction();
    Insert(connection, "lost");
  }
  EXPECT_EQ(pool.IdleCount(params), 1);
  {
    TDatabaseConnection connection(params);
    connection.StartTransaction();  // would fail inside a leftover transaction
    Insert(connection, "kept");
    connection.Commit();
  }
  EXPECT_EQ(Count(), 1);

  TFaultEnv faults;
  {
    TScopedDatabaseEnv scope(faults);
    TDatabaseConnection connection(params);
    connection.StartTransaction();
    Insert(connection, "lost too");
    faults.FailFrom(TDatabaseStep::Rollback);
  }
  EXPECT_EQ(faults.Count(TDatabaseStep::Rollback), 1);
  EXPECT_EQ(pool.IdleCount(params), 0);
  EXPECT_EQ(pool.TotalCount(params), 0);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(TDatabaseConnection::InUseCount(), 0);
}

TEST_P(TransactionTest, PastMaxConnectionsInUseACallFailsAtOnce) {
  auto params = FDb->Params();
  params["MaxConnectionsInUse"] = "1";
  TDatabaseConnection first(params);
  first.Open();
  TDatabaseConnection second(params);
  ASSERT_THAT([&] { second.Open(); },
              ThrowsMessage<EDatabaseError>(StrEq("All 1 database connections are in use. Please try again later")));
  first.Close();
  EXPECT_NO_THROW(second.Open());
}

INSTANTIATE_TEST_SUITE_P(Backends, TransactionTest, ::testing::ValuesIn(corvalis::testing::kBackends));

// A real busy commit: a reader holds the file in rollback-journal mode, so the writer's commit
// cannot get its exclusive lock. The database's own message is reported and the transaction
// stays open until rolled back.
TEST(TransactionSqlite, BusyCommitKeepsTheTransactionAndItsMessage) {
  BackendDatabase db("SQLite");
  db.Run("CREATE TABLE {s}amostra (nome VARCHAR(20));");
  auto params = db.Params();
  params["BusyTimeout"] = "0";
  TDatabaseConnection reader(params);
  reader.Session() << "begin";
  long long n = 0;
  reader.Session() << "select count(*) from corvalis.amostra", soci::into(n);

  TDatabaseConnection writer(params);
  writer.StartTransaction();
  TQuery insert(writer);
  insert.SetSQL({"insert into corvalis.amostra (nome) values ('x')"});
  insert.ExecSQL();
  ASSERT_THAT([&] { writer.Commit(); }, ThrowsMessage<EDatabaseError>(StrEq("database is locked")));
  EXPECT_TRUE(writer.InTransaction());
  writer.Rollback();
  reader.Session() << "commit";
  EXPECT_FALSE(writer.InTransaction());
}

// With a busy timeout, the second writer waits for the first instead of failing.
TEST(TransactionSqlite, WritersWaitTheirTurn) {
  BackendDatabase db("SQLite");
  db.Run("CREATE TABLE {s}amostra (nome VARCHAR(20));");
  TDatabaseConnection first(db.Params());
  first.StartTransaction();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.Commit();
  });
  TDatabaseConnection second(db.Params());
  EXPECT_NO_THROW(second.StartTransaction());
  second.Commit();
  later.join();
}

// A server process that stops answering (frozen with SIGSTOP): the statement fails after
// CmdExecTimeout with a clear message; the session is broken, never pooled again, and the
// next call gets a working one.
TEST(TransactionPg, FrozenServerTimesOutAndBreaksTheSessionOnly) {
  CORVALIS_SKIP_WITHOUT_BACKEND("PG");
  BackendDatabase db("PG");
  auto params = db.Params();
  params["Pooled"] = "true";
  params["CmdExecTimeout"] = "300";
  TConnectionPool::Instance().Clear();
  int backend = 0;
  {
    TDatabaseConnection connection(params);
    connection.Session() << "select pg_backend_pid()", soci::into(backend);
    if (::kill(backend, SIGSTOP) != 0) GTEST_SKIP() << "cannot stop the server process (not root)";
    TQuery query(connection);
    query.SetSQL({"select 1 as n"});
    EXPECT_THAT([&] { query.Open(); },
                ThrowsMessage<EDatabaseError>(StrEq("The database did not answer within 300 ms")));
    EXPECT_TRUE(connection.Broken());
  }
  ::kill(backend, SIGCONT);
  EXPECT_EQ(TConnectionPool::Instance().TotalCount(params), 0);
  TDatabaseConnection next(params);
  TQuery one(next);
  one.SetSQL({"select 1 as n"});
  EXPECT_NO_THROW(one.Open());
  TConnectionPool::Instance().Clear();
}

}  // namespace
}  // namespace corvalis::db
