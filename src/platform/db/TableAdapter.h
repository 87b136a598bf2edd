#pragma once
// TTableAdapter: writes a table's change log to its update table, as the desktop platform's
// table adapter does, by the field definitions it is given (never by the change log's own):
// - a modified row becomes one update setting the fields with pfInUpdate whose values changed
//   (none changed: no statement), located by the original values of the pfInKey fields alone;
// - an inserted row becomes one insert of the pfInUpdate fields that it assigns (non-null);
// - a deleted row becomes one delete located by its pfInKey fields;
// - every value is bound as a parameter; an update or delete must touch exactly one row;
// - a text value longer, in characters, than its field's Size fails its row unwritten.
// Every changed row is attempted in journal order; each failing row gives one error line,
// "<class name> <message>", and the next row is tried, unless the failure broke the
// connection (a database that stopped answering): that failure is raised as it is.
#include <string>
#include <vector>

#include "platform/db/DatabaseConnection.h"
#include "platform/dataset/MemTable.h"

namespace corvalis::db {

class TTableAdapter {
public:
  // updateTable is put into the statements as given (a fixed name, never caller input).
  TTableAdapter(TDatabaseConnection& connection, std::string updateTable, std::vector<TFieldDef> fields);

  // The change log of `delta`, whose fields are this adapter's fields in the same order.
  std::vector<std::string> ApplyUpdates(const TMemTable& delta);
  // Rows the statements run so far touched (those of failing rows included).
  std::size_t RowsWritten() const { return FRowsWritten; }

private:
  void ApplyRow(const TRowData& row);
  void Run(const std::string& sql, const TRecordValues& values, const std::vector<TFieldType>& types, bool exactlyOne,
           const char* what);

  TDatabaseConnection& FConnection;
  std::string FTable;
  std::vector<TFieldDef> FFields;
  std::size_t FRowsWritten = 0;
};

// Error class names of the error lines.
std::string ErrorClassName(const std::exception& error);

}  // namespace corvalis::db
