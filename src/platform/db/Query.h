#pragma once
// TQuery: an SQL statement on a connection, with named parameters and, optionally, declared
// (persistent) fields; its rows are held in memory (a TMemTable) once it is opened.
//
// - SQL: set as lines, each followed by a line break, and kept exactly as given.
// - Parameters: the ":name" marks of the text (ParseSql), one parameter per name without regard
//   to case, however often it occurs. Values are always bound, never put into the text.
// - Declared fields (AddFieldDef before the first Open): the rows carry exactly these columns
//   in this order, matched to the result's columns by name without regard to case; other
//   result columns are ignored, and a declared column the result lacks fails the open with
//   EDatabaseError naming it. Each value is converted from what the driver gives to the
//   declared type (date-time text, decimals as text or numbers; decimals stay exact).
//   Without declared fields the result's own columns are used, typed from the driver.
// - Open runs the statement once: an open query is not run again until it is closed. Rows
//   are cached; nothing is written back by the query.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/db/DatabaseConnection.h"
#include "platform/dataset/MemTable.h"
#include "platform/db/SqlParams.h"

namespace corvalis::db {

class TParam {
public:
  TParam(std::string name, TFieldType dataType) : FName(std::move(name)), FDataType(dataType) {}

  const std::string& Name() const { return FName; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType dataType) { FDataType = dataType; }
  const TFieldValue& Value() const { return FValue; }
  bool IsNull() const { return FValue.index() == 0; }

  void Clear() { FValue = std::monostate(); }
  // Values are kept in the parameter's type (ftUnknown keeps them as given).
  void SetValue(TFieldValue value);
  void SetAsString(const std::string& value) { SetValue(value); }
  void SetAsInteger(std::int32_t value) { SetValue(value); }
  void SetAsLargeInt(std::int64_t value) { SetValue(value); }
  void SetAsFloat(double value) { SetValue(value); }
  void SetAsBCD(const TBcd& value) { SetValue(value); }
  void SetAsDateTime(TDateTime value) { SetValue(value); }
  void SetAsBoolean(bool value) { SetValue(value); }

private:
  std::string FName;
  TFieldType FDataType;
  TFieldValue FValue;
};

class TQuery : public TMemTable {
public:
  explicit TQuery(TDatabaseConnection& connection, std::string name = "");

  const std::string& Name() const { return FName; }
  TDatabaseConnection& Connection() const { return FConnection; }

  // Replaces the statement (the query must be closed); parameters are found anew, each of
  // type ftUnknown and null, except those of the same name, which keep type and value.
  void SetSQL(std::initializer_list<std::string> lines);
  void SetSQL(const std::vector<std::string>& lines);
  const std::string& SQLText() const { return FSql.Text; }

  const std::vector<TParam>& Params() const { return FParams; }
  // By name, without regard to case; EDatabaseError when the statement has no such parameter.
  TParam& ParamByName(const std::string& name);
  TParam* FindParam(const std::string& name);

  // Runs the select unless the query is already open; driver failures raise EDatabaseError.
  void Open() override;
  // The rows one at a time, without keeping them: runs the select and, for each row, makes it
  // the query's only record (converted as Open converts it) and calls onRow. The query is
  // closed afterwards, also when the statement or onRow fails. An open query is not run again:
  // onRow is called on each of its records in turn, and it stays open.
  // The statement has ended before the first onRow (its rows are read whole first): no read
  // transaction stays open while onRow waits, e.g. on a client's socket.
  void StreamRows(const std::function<void()>& onRow);
  // Runs a statement that returns no rows; returns the number of rows it affected.
  std::int64_t ExecSQL();
  // Closes the rows; without declared fields, the fields of the last result go too.
  void Close() override;

private:
  void Run(const std::function<void()>* onRow);
  TRecordValues ParamValues() const;
  std::vector<TFieldType> ParamTypes() const;

  TDatabaseConnection& FConnection;
  std::string FName;
  TParsedSql FSql;
  std::vector<TParam> FParams;
  bool FDeclared = false;  // fields were declared before the first open
  bool FOpenedOnce = false;
};

}  // namespace corvalis::db
