/*
 * Picks the runner for a statement from the connection's DriverID, with SOCI as the fallback, and
 * marks the connection broken when the statement times out.
 */
#include "platform/db/StatementRunner.h"

#include "platform/db/DatabaseEnv.h"

namespace corvalis::db {

std::string ParamText(const TFieldValue& value) {
  // A string field definition with no Size lends ConvertForStorage's text conversion; std::get
  // throws if the result is not a string.
  TFieldDef def;
  def.Name = "parameter";
  def.DataType = ftString;
  return std::get<std::string>(TField::ConvertForStorage(def, value));
}

std::int64_t RunStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                          const std::vector<TFieldType>& types, TResultReceiver* receiver) {
  // Values are matched to parameters by position, so the counts must agree before a driver binds
  // them.
  if (values.size() != sql.Names.size()) throw EDatabaseError("Parameter count does not match the statement");
  const std::string& driver = connection.DriverID();
  try {
    DatabaseEnv().BeforeStep(TDatabaseStep::Execute);
    if (driver == "SQLite") return RunSqliteStatement(connection, sql, values, types, receiver);
    if (driver == "PG") return RunPgStatement(connection, sql, values, types, receiver);
    return RunSociStatement(connection, sql, values, types, receiver);
  } catch (const EDatabaseTimeout&) {
    connection.MarkBroken();  // the exchange was left half-way
    throw;
  }
}

}  // namespace corvalis::db
