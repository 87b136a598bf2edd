#pragma once
// TCorvalisWS: the development menu data module. Its connection opens on first use (when the
// menu query is opened or a transaction starts); a fresh instance serves every call.
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DatabaseConnection.h"
#include "platform/db/Query.h"
#include "platform/rpc/FDJSONLists.h"

namespace corvalis::services {

// What one ApplyChanges call may decode, over all its "tMenuDesenv" entries together; a delta
// beyond any of them fails the call and writes nothing. Unchanged rows count against none of
// them but the bytes (they are not kept). The defaults hold a delta that changes every row of a
// large menu (20,000 rows), and keep one call within 64 MiB, its body and its parse included.
struct TDeltaLimits {
  std::size_t Tables = 16;
  std::size_t Columns = 256;            // of each table
  std::size_t Rows = 25000;             // changed rows
  std::size_t Values = 600000;          // values of the changed rows, every version counted
  std::size_t Changes = 25000;          // updates journal entries
  std::size_t StreamBytes = 8u << 20;   // one entry's stream, inflated
  std::size_t DecodeBytes = 32u << 20;  // the streams of every entry, inflated
};

class TCorvalisWS {
public:
  // Set at start-up, before any call.
  inline static TDeltaLimits DeltaLimits{};
  // The longest entry text any stream within DeltaLimits.StreamBytes deflates and encodes to.
  static std::size_t MaxDeltaText();
  // The longest ApplyChanges body: one entry of MaxDeltaText in JSON, with room for its line
  // ends escaped ("\r\n"), for '/' escaped ("\/", as our writer and the desktop's do) in one
  // character of eight (random bytes give one in 64), and 64 KiB for the list around it and
  // small entries beside it.
  static std::size_t MaxApplyChangesBody();

  // Connects with `database` (ConnectionParams) on first use; nothing is opened yet.
  explicit TCorvalisWS(const db::ConnectionParams& database);
  TCorvalisWS(const TCorvalisWS&) = delete;
  TCorvalisWS& operator=(const TCorvalisWS&) = delete;

  // Returns Value unchanged.
  std::string EchoString(const std::string& Value);
  // Returns Value with its UTF-16 code units in reverse order; a character outside the Basic
  // Multilingual Plane comes back as its two surrogates swapped, each kept alone.
  std::string ReverseString(const std::string& Value);

  // The menu entries of module ModuloID that are not obsolete, as a list with one entry
  // "tMenuDesenv". The query is not run here: it runs when the list is written out, which must
  // happen while this instance lives (the list refers to tMenuDesenv).
  std::unique_ptr<rpc::TFDJSONDataSets> GetMenuDesenv(const std::string& ModuloID);

  // Writes the "tMenuDesenv" entries' changes to corvalis.menu_desenv in one transaction, by
  // the menu columns declared here whatever the delta says, in the order of the delta's change
  // journal. Failing rows roll everything back and fail with "Error Message: " and one CR
  // LF-ended line per failing row; any other failure after the start (the commit's included)
  // with "Error Message: " and its message; a rollback that fails too adds a line
  // "Rollback failed: " and its message after them. A transaction that cannot start fails
  // with the data layer's message alone. Each entry is decoded (within DeltaLimits), applied
  // and let go before the next; the first is decoded before the transaction starts (a failure
  // there: "Error Message: " and its message, nothing begun), so a delta of one entry never
  // holds the database's write lock while it is decoded. A text value wider, in characters,
  // than its declared column fails its row; nothing wider is ever stored.
  void ApplyChanges(const rpc::TFDJSONDeltas& ADeltaList);

  // The declared menu columns, in order (CODIGO the key, the four update columns writable).
  static const std::vector<db::TFieldDef>& MenuFields();

  db::TDatabaseConnection FDConnection;
  db::TQuery tMenuDesenv;

private:
  // Rolls the transaction back, if one is still open, after a failure reported as `message`;
  // returns the message to fail with.
  std::string RollBackAfter(std::string message);

  void PrepareMenuQuery();

  std::vector<std::string> FMenuSQL;  // empty until PrepareMenuQuery
};

}  // namespace corvalis::services
