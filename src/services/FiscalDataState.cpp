/*
 * Builds a text that changes with the database's content, or gives none when the database cannot
 * be asked. Callers at once join one run of Shared, which takes the lock, keeps to the retry pause
 * and asks Look for the driver's own version mark. Look keeps its connection in FLook between
 * calls; Shared drops it after a failure, and puts the local change count and FOpened in front of
 * a good result.
 */
#include "services/FiscalDataState.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/db/ConnectionOptions.h"
#include "platform/db/PgExec.h"

namespace corvalis::services {
namespace {

std::atomic<std::uint64_t> gLocalChanges{0};

constexpr std::chrono::seconds kRetryAfterFailure{1};
// The counter's look is a trivial select; a database that takes longer is not cached meanwhile.
constexpr std::chrono::milliseconds kPgLookLimit{2000};
// The table's oid with the count: a table made again counts from 0 again.
constexpr const char* kPgCounter = "select tableoid::text || '.' || n::text from corvalis.fiscal_changes";

std::string Param(const db::ConnectionParams& params, const char* key) {
  const auto found = params.find(key);
  return found == params.end() ? std::string() : found->second;
}

}  // namespace

void NoteLocalChange() { gLocalChanges.fetch_add(1, std::memory_order_relaxed); }

// The kept connection of one driver.
struct TFiscalDataState::TLook {
  sqlite3* Sqlite = nullptr;
  sqlite3_stmt* Version = nullptr;
  dev_t Device = 0;
  ino_t Inode = 0;
  PGconn* Pg = nullptr;

  // Also frees a half-built look, since both libraries can leave an object to release when
  // connecting fails; the statement goes before its connection.
  ~TLook() {
    if (Version) sqlite3_finalize(Version);
    if (Sqlite) sqlite3_close_v2(Sqlite);
    if (Pg) PQfinish(Pg);
  }
};

TFiscalDataState::TFiscalDataState(db::ConnectionParams database, bool keptForTime)
    : FDatabase(std::move(database)), FKeptForTime(keptForTime) {}

TFiscalDataState::~TFiscalDataState() = default;

std::optional<std::string> TFiscalDataState::operator()() {
  return FFlight.Run([this] { return Shared(); });
}

std::optional<std::string> TFiscalDataState::Shared() {
  std::lock_guard lock(FLock);
  if (std::chrono::steady_clock::now() < FRetryAt) return std::nullopt;
  std::optional<std::string> state;
  try {
    state = Look();
  } catch (const std::exception&) {
    state.reset();
  }
  if (!state) {
    // Without the kept connection the next look opens a new one, which raises FOpened; until the
    // pause ends, calls return without touching the database.
    FLook.reset();
    FRetryAt = std::chrono::steady_clock::now() + kRetryAfterFailure;
    return std::nullopt;
  }
  // The kept connection's generation: a reopened one counts its versions afresh, and an old
  // state must never come back.
  return std::to_string(gLocalChanges.load(std::memory_order_relaxed)) + ":" + std::to_string(FOpened) + ":" + *state;
}

std::optional<std::string> TFiscalDataState::Look() {
  const std::string driver = Param(FDatabase, "DriverID");
  if (driver == "SQLite") {
    const std::string file = Param(FDatabase, "Database");
    struct stat identity {};
    if (file.empty() || ::stat(file.c_str(), &identity) != 0) return std::nullopt;
    // An open handle stays on the old file when another is renamed to this path, so a changed
    // identity forces a reopen.
    if (FLook && (FLook->Device != identity.st_dev || FLook->Inode != identity.st_ino)) FLook.reset();
    if (!FLook) {
      auto look = std::make_unique<TLook>();
      // Never creates the file, never writes to it.
      if (sqlite3_open_v2(file.c_str(), &look->Sqlite, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK)
        return std::nullopt;
      if (sqlite3_prepare_v2(look->Sqlite, "PRAGMA data_version", -1, &look->Version, nullptr) != SQLITE_OK)
        return std::nullopt;
      look->Device = identity.st_dev;
      look->Inode = identity.st_ino;
      FLook = std::move(look);
      ++FOpened;
    }
    const int step = sqlite3_step(FLook->Version);
    const sqlite3_int64 version = step == SQLITE_ROW ? sqlite3_column_int64(FLook->Version, 0) : -1;
    // The version is read before this reset, which ends the statement so that the next call can
    // step it afresh.
    sqlite3_reset(FLook->Version);
    if (step != SQLITE_ROW) return std::nullopt;
    // Device 2049, inode 77 and version 5 give "2049.77.5"; after two local changes, on the first
    // connection, Shared returns "2:1:2049.77.5".
    return std::to_string(identity.st_dev) + "." + std::to_string(identity.st_ino) + "." + std::to_string(version);
  }
  if (driver == "PG") {
    if (!FLook) {
      auto look = std::make_unique<TLook>();
      const auto options = db::ParseConnectionOptions(FDatabase);
      look->Pg = PQconnectdb(db::PgConnectionInfo(FDatabase, options).c_str());
      if (!look->Pg || PQstatus(look->Pg) != CONNECTION_OK) return std::nullopt;
      FLook = std::move(look);
      ++FOpened;
    }
    // The shorter limit wins: a CmdExecTimeout of 500 ms cuts the wait to 500, one of 30 s leaves
    // it at 2000.
    const auto limit = std::min(kPgLookLimit, db::ParseConnectionOptions(FDatabase).CmdExecTimeout);
    const auto result = db::PgRun(
        FLook->Pg, [](PGconn* conn) { return PQsendQuery(conn, kPgCounter); }, limit);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) return std::nullopt;
    return std::string(PQgetvalue(result.get(), 0, 0));
  }
  // An empty text is still a state, unlike nullopt: Shared's prefix alone then forms the result,
  // and only the local count alters it.
  if (FKeptForTime) return std::string();
  return std::nullopt;
}

}  // namespace corvalis::services
