#pragma once
// The settings of a connection beyond where it goes: pooling, and how long each kind of wait
// on the database may last. Read from the same key/value parameters as the connection itself:
//
//   Pooled             "true"/"false" (also 1/0)      default false
//   POOL_MaximumItems  sessions per database, 1..10000  default 50
//   POOL_WaitTimeout   ms a call waits for a pooled session      default 30000
//   LoginTimeout       s a connection attempt may take           default 10
//   CmdExecTimeout     ms a statement or transaction end may take (servers)  default 30000
//   BusyTimeout        ms an SQLite statement waits for another writer       default 5000
//   MaxConnectionsInUse  connections in use at once, process-wide  default 24
//
// MaxConnectionsInUse keeps web modules free for pages and files while the database hangs: past
// it a call fails at once instead of waiting. Its default leaves 8 of the 32 modules.
#include <chrono>
#include <string>

#include "platform/db/DatabaseConnection.h"

namespace corvalis::db {

// A parameter whose value is not acceptable; Key() names it, what() says what is wrong
// (never the value of a secret).
class EConnectionOptionError : public EDatabaseError {
public:
  EConnectionOptionError(std::string key, const std::string& problem)
      : EDatabaseError(key + ": " + problem), FKey(std::move(key)), FProblem(problem) {}
  const std::string& Key() const { return FKey; }
  const std::string& Problem() const { return FProblem; }

private:
  std::string FKey;
  std::string FProblem;
};

struct TConnectionOptions {
  bool Pooled = false;
  int PoolMaximum = 50;
  std::chrono::milliseconds PoolWaitTimeout{30000};
  std::chrono::seconds LoginTimeout{10};
  std::chrono::milliseconds CmdExecTimeout{30000};
  std::chrono::milliseconds BusyTimeout{5000};
  int MaxConnectionsInUse = 24;
};

// The options the parameters set; absent keys keep their defaults. EConnectionOptionError
// for a value that is not what its key takes.
TConnectionOptions ParseConnectionOptions(const ConnectionParams& params);

}  // namespace corvalis::db
