/*
 * Turns the changed rows of a delta into parameterized statements and runs them one by one on the
 * connection. ApplyUpdates walks the changes and turns a row's exception into an error line;
 * ApplyRow builds the SQL together with its values and types; Run parses that text and executes
 * it. The values must stand in the order in which their names first appear in the text, because
 * parameters are matched by position.
 */
#include "platform/db/TableAdapter.h"

#include "platform/storage/FDStorage.h"
#include "platform/db/SqlParams.h"
#include "platform/db/StatementRunner.h"

namespace corvalis::db {

TTableAdapter::TTableAdapter(TDatabaseConnection& connection, std::string updateTable, std::vector<TFieldDef> fields)
    : FConnection(connection), FTable(std::move(updateTable)), FFields(std::move(fields)) {}

std::string ErrorClassName(const std::exception& error) {
  // The first match wins, so a class derived from another one listed here has to be tested before
  // its base.
  if (dynamic_cast<const EFDStorageError*>(&error)) return "EFDStorageError";
  if (dynamic_cast<const EDatabaseError*>(&error)) return "EDatabaseError";
  if (dynamic_cast<const EConvertError*>(&error)) return "EConvertError";
  return "Exception";
}

namespace {

bool IsText(TFieldType type) {
  return type == ftString || type == ftWideString || type == ftFixedChar || type == ftFixedWideChar;
}

// Characters of UTF-8 text: the bytes that start one.
std::size_t Characters(const std::string& text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, where C3 counts and
  // A9 does not, giving 1.
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

// A text wider than its declared column fails its row before anything is written, as a
// database with declared widths fails it (SQLite would store it whole).
void CheckWidth(const TFieldDef& field, const TFieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  // A Size of zero or less means that no width is declared, so nothing is checked.
  if (!text || !IsText(field.DataType) || field.Size <= 0) return;
  const std::size_t width = static_cast<std::size_t>(field.Size);
  if (text->size() <= width) return;  // no more characters than bytes
  if (const std::size_t characters = Characters(*text); characters > width)
    throw EDatabaseError("Value too long for " + field.Name + ": " + std::to_string(characters) +
                         " characters where the column holds " + std::to_string(width));
}

}  // namespace

std::vector<std::string> TTableAdapter::ApplyUpdates(const TMemTable& delta) {
  std::vector<std::string> errors;
  for (const TRowData* row : delta.Changes()) {
    try {
      ApplyRow(*row);
    } catch (const std::exception& error) {
      // RunStatement marks the connection broken on a timeout. Rethrowing drops the error lines
      // gathered so far.
      if (FConnection.Broken()) throw;  // the rest cannot be attempted: the call fails as a whole
      errors.push_back(ErrorClassName(error) + " " + error.what());
    }
  }
  return errors;
}

void TTableAdapter::ApplyRow(const TRowData& row) {
  std::string sql;
  TRecordValues values;
  std::vector<TFieldType> types;
  // Placeholder, value and type are added in one step, which keeps the lists in the order of the
  // text.
  const auto bind = [&](const std::string& name, const TFieldDef& field, const TFieldValue& value) {
    sql += ":" + name;
    values.push_back(value);
    types.push_back(field.DataType);
  };
  // The OLD_ and NEW_ prefixes keep a changed key as two parameters: ID going from 5 to 7 gives
  // "set ID = :NEW_ID where ID = :OLD_ID" with values 7, 5.
  const auto where = [&](const TRecordValues& original) {
    bool first = true;
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (!(FFields[i].ProviderFlags & pfInKey)) continue;
      sql += first ? " where " : " and ";
      first = false;
      sql += FFields[i].Name + " = ";
      bind("OLD_" + FFields[i].Name, FFields[i], original.at(i));
    }
    // Raised before Run, since a statement without a where clause would touch the whole table.
    if (first) throw EDatabaseError("No key fields to locate the row in " + FTable);
  };

  switch (row.RowState) {
    case TRowState::rsModified: {
      sql = "update " + FTable + " set ";
      bool any = false;
      for (std::size_t i = 0; i < FFields.size(); ++i) {
        // at() throws if the row has fewer values than FFields, so the plain [i] below stays in
        // range.
        if (!(FFields[i].ProviderFlags & pfInUpdate) || row.Current.at(i) == row.Original.at(i)) continue;
        if (any) sql += ", ";
        any = true;
        sql += FFields[i].Name + " = ";
        CheckWidth(FFields[i], row.Current[i]);
        bind("NEW_" + FFields[i].Name, FFields[i], row.Current[i]);
      }
      if (!any) return;  // nothing this table writes has changed
      where(row.Original);
      Run(sql, values, types, true, "Update");
      return;
    }
    case TRowState::rsInserted: {
      std::string columns;
      std::string parameters;
      for (std::size_t i = 0; i < FFields.size(); ++i) {
        // Index 0 is the null alternative. Leaving the column out lets the database apply its own
        // default instead of an explicit null.
        if (!(FFields[i].ProviderFlags & pfInUpdate) || row.Current.at(i).index() == 0) continue;
        if (!columns.empty()) columns += ", ", parameters += ", ";
        columns += FFields[i].Name;
        parameters += ":NEW_" + FFields[i].Name;
        CheckWidth(FFields[i], row.Current[i]);
        values.push_back(row.Current[i]);
        types.push_back(FFields[i].DataType);
      }
      // With every writable field null there is no column list to write, hence the "default
      // values" form.
      sql = columns.empty() ? "insert into " + FTable + " default values"
                            : "insert into " + FTable + " (" + columns + ") values (" + parameters + ")";
      Run(sql, values, types, false, "Insert");
      return;
    }
    case TRowState::rsDeleted:
      // A deleted row without original values is located by its current ones.
      sql = "delete from " + FTable;
      where(row.Original.empty() ? row.Current : row.Original);
      Run(sql, values, types, true, "Delete");
      return;
    case TRowState::rsUnchanged: return;
  }
}

void TTableAdapter::Run(const std::string& sql, const TRecordValues& values, const std::vector<TFieldType>& types,
                        bool exactlyOne, const char* what) {
  const TParsedSql parsed = ParseSql(sql);
  // ParseSql merges names that differ only in case, so two such fields would give fewer names than
  // values and stop here, before anything runs.
  if (parsed.Names.size() != values.size()) throw EDatabaseError("Statement parameters do not match: " + sql);
  const std::int64_t affected = RunStatement(FConnection, parsed, values, types, nullptr);
  if (affected > 0) FRowsWritten += static_cast<std::size_t>(affected);
  // Checked after execution: a key matching 3 rows has already changed them, and added 3 to
  // FRowsWritten, when this throws.
  if (exactlyOne && affected != 1)
    throw EDatabaseError(std::string(what) + " command affected " + std::to_string(affected) + " rows instead of 1");
}

}  // namespace corvalis::db
