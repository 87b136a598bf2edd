// Calls that meet, hang or are cut off, through the real program: readers and writers at once
// on the embedded database, a database that stops answering, a stop while calls run, and a
// program killed in the middle of writing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "MenuDelta.h"
#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"
#include "support/TestDatabases.h"

namespace corvalis::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kApplyTarget = "/datasnap/rest/TCorvalisWS/%22ApplyChanges%22";

HttpRequest Authorized(std::string target) {
  HttpRequest request;
  request.Target = std::move(target);
  request.Headers.push_back(BasicAuthorization("admin", "s3cret"));
  return request;
}

// An SQLite connection of the test's own, beside the server's.
class SqliteFile {
public:
  explicit SqliteFile(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  }
  ~SqliteFile() { sqlite3_close(FDb); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
  }
  long long Number(const std::string& sql) {
    long long value = -1;
    sqlite3_exec(
        FDb, sql.c_str(),
        [](void* out, int, char** values, char**) {
          *static_cast<long long*>(out) = values[0] ? std::atoll(values[0]) : 0;
          return 0;
        },
        &value, nullptr);
    return value;
  }

private:
  sqlite3* FDb = nullptr;
};

class ResilienceE2E : public TServerFixture {
protected:
  // A configuration with one admin account and the given [Database] and [Service] lines.
  std::filesystem::path WriteConfig(const std::string& database, const std::string& service = "") {
    const auto file = FFolder.Base() / "resilience.toml";
    WriteFile(file, "[Database]\n" + database + "\n" + (service.empty() ? "" : "[Service]\n" + service + "\n") +
                        "[[RemoteAccounts]]\nUser = \"admin\"\nRole = \"admin\"\nPassword = \"" +
                        rpc::HashPassword("s3cret", 1000) + "\"\n");
    return file;
  }

  // A delta list body that sets MIG_XE102_OBS of the first `rows` menu rows of `modulo`.
  std::string DeltaBody(const std::string& modulo, const std::string& text, std::size_t rows = 1) {
    const HttpReply reply = Fetch(FServer->Local(), Authorized("/datasnap/rest/TCorvalisWS/GetMenuDesenv/" + modulo));
    EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 200);
    return MenuDelta(reply.Body, text, rows);
  }

  HttpReply Apply(const std::string& body) {
    HttpRequest request = Authorized(kApplyTarget);
    request.Method = "POST";
    request.Body = body;
    return Fetch(FServer->Local(), request);
  }

  static bool Succeeded(const HttpReply& reply) { return reply.Status == 200 && reply.Body == "{\"result\":[]}"; }
};

// Six clients read the whole NCM table while two write menu changes, on the demo database
// (write-ahead log), pooled and not: no call fails. CORVALIS_CONTENTION_SECONDS sets how long.
TEST_F(ResilienceE2E, ReadersAndWritersTogetherNeverFail) {
  const auto database = FFolder.DemoConfig().parent_path() / "corvalis.db";
  const char* env = std::getenv("CORVALIS_CONTENTION_SECONDS");
  const auto duration = std::chrono::seconds(env ? std::atoi(env) : 3);
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "unpooled");
    Start(WriteConfig("DriverID = \"SQLite\"\nDatabase = \"" + database.string() +
                      "\"\nPooled = " + (pooled ? "true" : "false")));
    const std::string bodies[] = {DeltaBody("FISCAL", "primeiro"), DeltaBody("FISCAL", "segundo")};
    std::atomic<int> reads{0}, writes{0}, failures{0};
    std::string firstFailure;
    std::mutex failureLock;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    const auto fail = [&](const HttpReply& reply) {
      ++failures;
      std::lock_guard lock(failureLock);
      if (firstFailure.empty()) firstFailure = std::to_string(reply.Status) + " " + reply.Body.substr(0, 300);
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i)
      clients.emplace_back([&] {
        while (std::chrono::steady_clock::now() < deadline) {
          const HttpReply reply = Fetch(FServer->Local(), Authorized("/datasnap/rest/TCorvalisFiscal/NCM/todos"));
          if (reply.Status == 200 && reply.Body.starts_with("{\"result\":[[{")) ++reads;
          else fail(reply);
        }
      });
    for (const auto& body : bodies)
      clients.emplace_back([&, body] {
        while (std::chrono::steady_clock::now() < deadline) {
          const HttpReply reply = Apply(body);
          if (Succeeded(reply)) ++writes;
          else fail(reply);
        }
      });
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures, 0) << firstFailure;
    EXPECT_GT(reads, 0);
    EXPECT_GT(writes, 0);
    std::printf("[ figures  ] %s, %lld s: %d reads, %d writes, %d failed\n", pooled ? "pooled" : "unpooled",
                static_cast<long long>(duration.count()), reads.load(), writes.load(), failures.load());
    EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr();
  }
}

// The test holds the database's write lock, so ApplyChanges waits in its begin: a stuck
// database as the server sees it.
class StuckDatabaseE2E : public ResilienceE2E {
protected:
  void SetUp() override {
    FFile = FFolder.Base() / "stuck.db";
    corvalis::testing::RunSqliteScript(
        FFile,
        corvalis::testing::SchemaScript("sqlite.sql") +
            corvalis::testing::ReadFileText(std::filesystem::path(CORVALIS_SOURCE_DIR) / "schema" / "demo-sample.sql"));
  }
  std::filesystem::path FFile;
};

// SIGTERM while a call waits: no new connection is taken, the call finishes once the
// database lets it, its reply arrives, and the program exits 0.
TEST_F(StuckDatabaseE2E, StopLetsRunningCallsReplyBeforeTheProgramEnds) {
  Start(WriteConfig("DriverID = \"SQLite\"\nDatabase = \"stuck.db\"\nBusyTimeout = 60000"));
  const std::string body = DeltaBody("FISCAL", "depois da parada");
  SqliteFile holder(FFile);
  holder.Exec("BEGIN IMMEDIATE");
  auto reply = std::async(std::launch::async, [&] { return Apply(body); });
  std::this_thread::sleep_for(500ms);  // the call reaches its begin and waits there
  FServer->Signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  EXPECT_THROW(TConnection{FServer->Local()}, std::runtime_error);  // no longer accepting
  holder.Exec("COMMIT");
  const HttpReply answered = reply.get();
  EXPECT_TRUE(Succeeded(answered)) << answered.Status << " " << answered.Body;
  EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr();
  EXPECT_EQ(holder.Number("select count(*) from menu_desenv where mig_xe102_obs = 'depois da parada'"), 1);
}

// A database that never lets go: calls past MaxConnectionsInUse fail at once, static files and
// pages are still served, and SIGTERM ends the program within its shutdown time.
TEST_F(StuckDatabaseE2E, StuckCallsLeavePagesServedAndDoNotHoldTheStop) {
  Start(WriteConfig("DriverID = \"SQLite\"\nDatabase = \"stuck.db\"\nBusyTimeout = 600000\nMaxConnectionsInUse = 4",
                    "ShutdownTimeout = 1"));
  const std::string body = DeltaBody("FISCAL", "nunca");
  SqliteFile holder(FFile);
  holder.Exec("BEGIN IMMEDIATE");
  // The start-up module holds one connection; three calls take the rest and wait.
  std::vector<std::future<HttpReply>> stuck;
  for (int i = 0; i < 3; ++i) stuck.push_back(std::async(std::launch::async, [&] { return Apply(body); }));
  std::this_thread::sleep_for(500ms);
  const HttpReply refused = Apply(body);
  EXPECT_EQ(refused.Body, "{\"error\":\"All 4 database connections are in use. Please try again later\"}");
  for (int i = 0; i < 40; ++i) {
    const HttpReply page = Get(FServer->Local(), "/");
    ASSERT_EQ(page.Status, 200) << i;
  }
  EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr();
  EXPECT_NE(FServer->Stderr().find("still running"), std::string::npos);
  for (auto& call : stuck) call.wait();
  holder.Exec("ROLLBACK");
  EXPECT_EQ(holder.Number("select count(*) from menu_desenv where mig_xe102_obs = 'nunca'"), 0);
}

// Killed with SIGKILL while ApplyChanges writes 20,000 rows: nothing of the call is stored and
// the file opens clean. The call is known to be writing once its rollback journal exists.
TEST_F(StuckDatabaseE2E, KilledMidApplyLeavesNothingOnSQLite) {
  SqliteFile setup(FFile);
  setup.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 20999) "
      "INSERT INTO menu_desenv (codigo, descricao, modulo, obsoleto) SELECT i, 'linha', 'GRANDE', 0 FROM n");
  Start(WriteConfig("DriverID = \"SQLite\"\nDatabase = \"stuck.db\""));
  const std::string body = DeltaBody("GRANDE", "interrompido", 20000);
  auto reply = std::async(std::launch::async, [&] { return Apply(body); });
  const auto journal = std::filesystem::path(FFile.string() + "-journal");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(journal) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100us);
  ASSERT_TRUE(std::filesystem::exists(journal)) << "the call never started writing";
  EXPECT_EQ(FServer->Stop(SIGKILL), 128 + SIGKILL);
  reply.wait();
  SqliteFile after(FFile);
  EXPECT_EQ(after.Number("select count(*) from menu_desenv where mig_xe102_obs = 'interrompido'"), 0);
  EXPECT_EQ(after.Number("select count(*) from menu_desenv where modulo = 'GRANDE'"), 20000);
  EXPECT_EQ(after.Number("select count(*) from pragma_integrity_check where integrity_check = 'ok'"), 1);
}

// The same on PostgreSQL: the test holds a lock on one row, so the call stops half-way,
// after it has written the rows before it; then the program is killed.
TEST_F(ResilienceE2E, KilledMidApplyLeavesNothingOnPostgreSQL) {
  if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_*)";
  corvalis::testing::PgTestDatabase pg;
  pg.Run(corvalis::testing::SchemaScript("postgresql.sql"));
  pg.Run(
      "INSERT INTO corvalis.menu_desenv (codigo, descricao, modulo, obsoleto) "
      "SELECT i, 'linha', 'GRANDE', 0 FROM generate_series(1000, 5999) AS i;");
  std::string database;
  auto params = pg.Params();
  for (const char* key : {"DriverID", "Server", "Port", "Database", "User_Name", "Password"})
    database += std::string(key) + " = \"" + params[key] + "\"\n";
  Start(WriteConfig(database));
  const std::string body = DeltaBody("GRANDE", "interrompido", 5000);
  PGconn* holder = PQconnectdb(pg.ConnInfo().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN; SELECT * FROM corvalis.menu_desenv WHERE codigo = 4000 FOR UPDATE;"));
  auto reply = std::async(std::launch::async, [&] { return Apply(body); });
  // Wait until the call is blocked on the held row, i.e. has written the rows before it
  // (watched from outside the holder's transaction, whose view of the activity is frozen).
  PGconn* watcher = PQconnectdb(pg.ConnInfo().c_str());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    PGresult* result = PQexec(watcher,
                              "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                              "AND query LIKE 'update corvalis.menu_desenv%'");
    waiting = PQresultStatus(result) == PGRES_TUPLES_OK && std::atoi(PQgetvalue(result, 0, 0)) > 0;
    PQclear(result);
    if (!waiting) std::this_thread::sleep_for(20ms);
  }
  PQfinish(watcher);
  if (!waiting) {
    const HttpReply early = reply.get();
    FAIL() << "the call never reached the held row: " << early.Status << " " << early.Body.substr(0, 300);
  }
  EXPECT_EQ(FServer->Stop(SIGKILL), 128 + SIGKILL);
  reply.wait();
  PQclear(PQexec(holder, "ROLLBACK"));
  PGresult* result = PQexec(holder, "SELECT count(*) FROM corvalis.menu_desenv WHERE mig_xe102_obs = 'interrompido'");
  ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(result, 0, 0), "0");
  PQclear(result);
  PQfinish(holder);
}

}  // namespace
}  // namespace corvalis::e2e
