#include "platform/db/TableAdapter.h"

#include "platform/storage/FDStorage.h"
#include "platform/db/SqlParams.h"
#include "platform/db/StatementRunner.h"

namespace corvalis::db {

TTableAdapter::TTableAdapter(TDatabaseConnection& connection, std::string updateTable, std::vector<TFieldDef> fields)
    : FConnection(connection), FTable(std::move(updateTable)), FFields(std::move(fields)) {}

std::string ErrorClassName(const std::exception& error) {
  if (dynamic_cast<const EFDStorageError*>(&error)) return "EFDStorageError";
  if (dynamic_cast<const EDatabaseError*>(&error)) return "EDatabaseError";
  if (dynamic_cast<const EConvertError*>(&error)) return "EConvertError";
  return "Exception";
}

std::vector<std::string> TTableAdapter::ApplyUpdates(const TMemTable& delta) {
  std::vector<std::string> errors;
  for (const TRowData* row : delta.Changes()) {
    try {
      ApplyRow(*row);
    } catch (const std::exception& error) {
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
  const auto bind = [&](const std::string& name, const TFieldDef& field, const TFieldValue& value) {
    sql += ":" + name;
    values.push_back(value);
    types.push_back(field.DataType);
  };
  const auto where = [&](const TRecordValues& original) {
    bool first = true;
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (!(FFields[i].ProviderFlags & pfInKey)) continue;
      sql += first ? " where " : " and ";
      first = false;
      sql += FFields[i].Name + " = ";
      bind("OLD_" + FFields[i].Name, FFields[i], original.at(i));
    }
    if (first) throw EDatabaseError("No key fields to locate the row in " + FTable);
  };

  switch (row.RowState) {
    case TRowState::rsModified: {
      sql = "update " + FTable + " set ";
      bool any = false;
      for (std::size_t i = 0; i < FFields.size(); ++i) {
        if (!(FFields[i].ProviderFlags & pfInUpdate) || row.Current.at(i) == row.Original.at(i)) continue;
        if (any) sql += ", ";
        any = true;
        sql += FFields[i].Name + " = ";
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
        if (!(FFields[i].ProviderFlags & pfInUpdate) || row.Current.at(i).index() == 0) continue;
        if (!columns.empty()) columns += ", ", parameters += ", ";
        columns += FFields[i].Name;
        parameters += ":NEW_" + FFields[i].Name;
        values.push_back(row.Current[i]);
        types.push_back(FFields[i].DataType);
      }
      sql = columns.empty() ? "insert into " + FTable + " default values"
                            : "insert into " + FTable + " (" + columns + ") values (" + parameters + ")";
      Run(sql, values, types, false, "Insert");
      return;
    }
    case TRowState::rsDeleted:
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
  if (parsed.Names.size() != values.size()) throw EDatabaseError("Statement parameters do not match: " + sql);
  const std::int64_t affected = RunStatement(FConnection, parsed, values, types, nullptr);
  if (exactlyOne && affected != 1)
    throw EDatabaseError(std::string(what) + " command affected " + std::to_string(affected) + " rows instead of 1");
}

}  // namespace corvalis::db
