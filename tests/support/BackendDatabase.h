#pragma once
// One test database on a named backend, for tests that run on several: "SQLite", "PG", and
// "ODBC" (the PostgreSQL database reached through Debian's psqlodbc driver, DSN-less).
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
    if (backend == "PG" || backend == "ODBC") {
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
    if (FBackend == "ODBC") {
      auto params = FPg->Params();
      params["DriverID"] = "ODBC";
      params["ODBCDriver"] = "PostgreSQL Unicode";
      params["ODBCAdvanced"] = "SERVER=" + params["Server"] + ";PORT=" + params["Port"] + ";";
      params.erase("Server");
      params.erase("Port");
      return params;
    }
    if (FPg) return FPg->Params();
    return {{"DriverID", "SQLite"}, {"Database", File().string()}};
  }

  void Run(std::string script) const {
    const std::string prefix = FPg ? "corvalis." : "";
    for (std::size_t at; (at = script.find("{s}")) != std::string::npos;) script.replace(at, 3, prefix);
    if (FPg) FPg->Run(script);
    else RunSqliteScript(File(), script);
  }

  // The shipped schema of the five tables.
  void CreateSchema() const {
    if (FPg) FPg->Run(SchemaScript("postgresql.sql"));
    else RunSqliteScript(File(), SchemaScript("sqlite.sql"));
  }

private:
  std::string FBackend;
  std::unique_ptr<PgTestDatabase> FPg;
  std::unique_ptr<TempFolder> FFolder;
};

// Parameter names for TEST_P over backends; PostgreSQL cases skip without a server.
inline const char* kBackends[] = {"SQLite", "PG"};
inline const char* kBackendsWithOdbc[] = {"SQLite", "PG", "ODBC"};

inline bool OdbcDriverInstalled() {
  std::ifstream in("/etc/odbcinst.ini");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("[PostgreSQL Unicode]") != std::string::npos;
}

#define CORVALIS_SKIP_WITHOUT_BACKEND(backend)                                            \
  do {                                                                                    \
    if (std::string(backend) != "SQLite" && !corvalis::testing::PgAvailable())            \
      GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_* not set; test.sh starts one)"; \
    if (std::string(backend) == "ODBC" && !corvalis::testing::OdbcDriverInstalled())      \
      GTEST_SKIP() << "psqlodbc not installed (tools/install-deps.sh test installs it)";  \
  } while (false)

}  // namespace corvalis::testing
