#pragma once
// One test database on a named backend ("SQLite" or "PG"), for tests that run on both.
// Scripts write "{s}" where the schema goes: nothing for the SQLite file (attached as
// "corvalis" by the connection), "corvalis." on PostgreSQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/TempFolder.h"
#include "support/TestDatabases.h"

namespace corvalis::testing {

class BackendDatabase {
public:
  explicit BackendDatabase(const std::string& backend) : FBackend(backend) {
    if (backend == "PG") {
      FPg = std::make_unique<PgTestDatabase>();
      FPg->Run("CREATE SCHEMA corvalis;");
    } else {
      FFolder = std::make_unique<TempFolder>();
      RunSqliteScript(File(), "");
    }
  }

  bool IsPg() const { return FPg != nullptr; }
  std::filesystem::path File() const { return FFolder->Path() / "corvalis.db"; }
  PgTestDatabase& Pg() const { return *FPg; }

  db::ConnectionParams Params() const {
    if (FPg) return FPg->Params();
    return {{"DriverID", "SQLite"}, {"Database", File().string()}};
  }

  void Run(std::string script) const {
    const std::string prefix = FPg ? "corvalis." : "";
    for (std::size_t at; (at = script.find("{s}")) != std::string::npos;) script.replace(at, 3, prefix);
    if (FPg)
      FPg->Run(script);
    else
      RunSqliteScript(File(), script);
  }

  // The shipped schema of the five tables.
  void CreateSchema() const {
    if (FPg)
      FPg->Run(SchemaScript("postgresql.sql"));
    else
      RunSqliteScript(File(), SchemaScript("sqlite.sql"));
  }

private:
  std::string FBackend;
  std::unique_ptr<PgTestDatabase> FPg;
  std::unique_ptr<TempFolder> FFolder;
};

// Parameter names for TEST_P over backends; PostgreSQL cases skip without a server.
inline const char* kBackends[] = {"SQLite", "PG"};

#define CORVALIS_SKIP_WITHOUT_BACKEND(backend)                                                   \
  do {                                                                                           \
    if (std::string(backend) == "PG" && !corvalis::testing::PgAvailable())                       \
      GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_* not set; test.sh starts one)";       \
  } while (false)

}  // namespace corvalis::testing
