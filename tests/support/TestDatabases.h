#pragma once
// Databases for the tests: an SQLite file made from a script, and a fresh PostgreSQL database
// on the server that test.sh starts (CORVALIS_PG_* variables; absent -> the test skips).
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/db/DatabaseConnection.h"
#include "support/FileText.h"

namespace corvalis::testing {

inline std::string SchemaScript(const std::string& name) {
  return ReadFileText(std::filesystem::path(CORVALIS_SOURCE_DIR) / "schema" / name);
}

// Creates (or extends) an SQLite file with a script run on the file itself.
inline void RunSqliteScript(const std::filesystem::path& file, const std::string& script) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  char* error = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQLite script failed: " + message);
}

inline const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

inline bool PgAvailable() { return Env("CORVALIS_PG_HOST") && Env("CORVALIS_PG_PASSWORD"); }

// Runs a script of several statements with libpq; throws with the server's message.
inline void RunPgScript(const std::string& conninfo, const std::string& script) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("PostgreSQL connection failed: " + message);
  }
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
  PGresult* result = PQexec(conn, script.c_str());
  const ExecStatusType status = PQresultStatus(result);
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(conn);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error("PostgreSQL script failed: " + message);
}

// A database of its own on the test server, owned by the service account, dropped afterwards;
// tests running at the same time never share one.
class PgTestDatabase {
public:
  PgTestDatabase() {
    static std::atomic<int> counter{0};
    FName = "corvalis_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    RunPgScript(AdminConnInfo(), "DROP DATABASE IF EXISTS " + FName + " WITH (FORCE)");
    RunPgScript(AdminConnInfo(), "CREATE DATABASE " + FName + " OWNER " + Env("CORVALIS_PG_USER"));
  }
  ~PgTestDatabase() {
    try {
      RunPgScript(AdminConnInfo(), "DROP DATABASE IF EXISTS " + FName + " WITH (FORCE);");
    } catch (...) {}
  }
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;

  const std::string& Name() const { return FName; }

  db::ConnectionParams Params() const {
    return {{"DriverID", "PG"},  {"Server", Env("CORVALIS_PG_HOST")},    {"Port", Env("CORVALIS_PG_PORT")},
            {"Database", FName}, {"User_Name", Env("CORVALIS_PG_USER")}, {"Password", Env("CORVALIS_PG_PASSWORD")}};
  }
  // As the service account, like the service itself.
  std::string ConnInfo() const {
    return std::string("host=") + Env("CORVALIS_PG_HOST") + " port=" + Env("CORVALIS_PG_PORT") + " dbname=" + FName +
           " user=" + Env("CORVALIS_PG_USER") + " password=" + Env("CORVALIS_PG_PASSWORD");
  }
  void Run(const std::string& script) const { RunPgScript(ConnInfo(), script); }

  static std::string AdminConnInfo() {
    const char* socket = Env("CORVALIS_PG_ADMIN_SOCKET");
    return std::string("host=") + (socket ? socket : Env("CORVALIS_PG_HOST")) + " port=" + Env("CORVALIS_PG_PORT") +
           " user=postgres dbname=postgres";
  }

private:
  std::string FName;
};

}  // namespace corvalis::testing
