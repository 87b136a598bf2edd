#pragma once
// The database layer's environment: one hook that every connection passes before it opens,
// begins, executes, commits or rolls back. Production runs with the default, which does
// nothing; tests install their own to make one of those steps fail on purpose, so that every
// failure path is reached deterministically on every driver.
//
// The hook runs before the step reaches the driver: a failure it raises leaves the connection
// exactly as a driver failure of that step would before anything was sent.
namespace corvalis::db {

enum class TDatabaseStep { Open, Begin, Execute, Commit, Rollback };

const char* DatabaseStepName(TDatabaseStep step);

class TDatabaseEnv {
public:
  virtual ~TDatabaseEnv() = default;
  // Throws (EDatabaseError, as a driver would) to make the step fail.
  virtual void BeforeStep(TDatabaseStep step) { (void)step; }
};

// The environment in force; the default one unless a test installed another.
TDatabaseEnv& DatabaseEnv();

// Installs `env` for its lifetime (tests only; not nested across threads).
class TScopedDatabaseEnv {
public:
  explicit TScopedDatabaseEnv(TDatabaseEnv& env);
  ~TScopedDatabaseEnv();
  TScopedDatabaseEnv(const TScopedDatabaseEnv&) = delete;
  TScopedDatabaseEnv& operator=(const TScopedDatabaseEnv&) = delete;

private:
  TDatabaseEnv* FPrevious;
};

}  // namespace corvalis::db
