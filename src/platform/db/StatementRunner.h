#pragma once
// Runs one statement on a connection's session, with its parameter values bound, and hands
// the result to a receiver. Internal to the query layer; one implementation per driver family:
//   SQLite     - the session's sqlite3 handle: values exactly as stored (integer, real, text)
//   PG         - the session's libpq connection in text mode: every value as the server's
//                exact text (numeric digits are never rounded through a double)
//   other      - SOCI's dynamic rows (ODBC, Oracle): values by SOCI's data types
#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/DatabaseConnection.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldValue.h"
#include "platform/db/SqlParams.h"

namespace corvalis::db {

// A result column: its name and the field definition its driver type suggests.
using TResultColumns = std::vector<TFieldDef>;

class TResultReceiver {
public:
  virtual ~TResultReceiver() = default;
  // Called once, before the first row.
  virtual void Columns(const TResultColumns& columns) = 0;
  // One row in result column order. Values are null (std::monostate), std::string, int64_t,
  // double, TDateTime or TBytes, as the driver gave them; the receiver may move them out.
  virtual void Row(TRecordValues& values) = 0;
};

// `values` has one entry per parameter of `sql` (TParsedSql::Names order), `types` the declared
// type of each (ftUnknown: the server infers it where it can). Returns the number
// of rows the statement affected (0 for a select). Driver failures raise EDatabaseError with
// the driver's message. `receiver` may be null for statements that return no rows.
std::int64_t RunStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                          const std::vector<TFieldType>& types, TResultReceiver* receiver);

std::int64_t RunSqliteStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                                const std::vector<TFieldType>& types, TResultReceiver* receiver);
std::int64_t RunPgStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                            const std::vector<TFieldType>& types, TResultReceiver* receiver);
std::int64_t RunSociStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                              const std::vector<TFieldType>& types, TResultReceiver* receiver);

// Parameter values as the text a driver takes (null -> nullopt is the caller's business).
std::string ParamText(const TFieldValue& value);

}  // namespace corvalis::db
