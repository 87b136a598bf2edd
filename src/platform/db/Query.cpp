#include "platform/db/Query.h"

#include <array>
#include <bit>
#include <cstdint>

#include "platform/db/DriverValue.h"
#include "platform/db/StatementRunner.h"

namespace corvalis::db {
namespace {

// Takes a statement's rows whole and hands them on only after the statement has ended. A
// streamed reply writes each row to the client as it goes, and a client that reads slowly
// must never keep a read transaction (an SQLite shared lock, a snapshot) open meanwhile:
// writers would wait on it. libpq already takes a result whole before the first row, so its
// rows go straight through.
class TRowsHeld : public TResultReceiver {
public:
  void Columns(const TResultColumns& columns) override { FColumns = columns, FHaveColumns = true; }
  void Row(TRecordValues& values) override {
    const std::size_t count = values.size();
    FRows.push_back(std::move(values));
    values.resize(count);  // the driver fills the same row again
  }

  void HandTo(TResultReceiver& receiver) {
    if (FHaveColumns) receiver.Columns(FColumns);
    for (auto& row : FRows) {
      receiver.Row(row);
      TRecordValues().swap(row);  // the rows handed on are not held any longer
    }
  }

private:
  TResultColumns FColumns;
  bool FHaveColumns = false;
  std::vector<TRecordValues> FRows;
};

// Loads the result into the query: declared columns are looked up by name in the result.
class TQueryLoader : public TResultReceiver {
public:
  // With onRow, each row becomes the query's only record in turn (StreamRows).
  TQueryLoader(TQuery& query, bool declared, const std::function<void()>* onRow)
      : FQuery(query), FDeclared(declared), FOnRow(onRow) {}

  void Columns(const TResultColumns& columns) override {
    if (!FDeclared)
      for (const auto& column : columns) FQuery.AddFieldDef(column);
    const auto& defs = FQuery.FieldDefs();
    FSource.clear();
    for (const auto& def : defs) {
      std::size_t found = columns.size();
      for (std::size_t i = 0; i < columns.size() && found == columns.size(); ++i)
        if (SameName(columns[i].Name, def.Name)) found = i;
      if (found == columns.size()) {
        const std::string owner = FQuery.Name().empty() ? std::string("the query") : FQuery.Name();
        throw EDatabaseError("Column \"" + def.Name + "\" of " + owner + " is not in the result of its statement");
      }
      FSource.push_back(found);
    }
    // A source value read by one declared column only can be moved into the record.
    FMovable.assign(defs.size(), true);
    for (std::size_t i = 0; i < defs.size(); ++i)
      for (std::size_t j = i + 1; j < defs.size(); ++j)
        if (FSource[j] == FSource[i]) FMovable[i] = false;
    FText.assign(defs.size(), false);
    FDecimal.assign(defs.size(), false);
    for (std::size_t i = 0; i < defs.size(); ++i) {
      FText[i] = StorageKindOf(defs[i].DataType) == TStorageKind::String;
      FDecimal[i] = StorageKindOf(defs[i].DataType) == TStorageKind::Bcd;
    }
    FDecimals.assign(defs.size(), {});
    FQuery.TMemTable::Open();
  }

  void Row(TRecordValues& values) override {
    const auto& defs = FQuery.FieldDefs();
    if (!FOnRow) {
      TRecordValues record;
      record.reserve(defs.size());
      for (std::size_t i = 0; i < defs.size(); ++i) record.push_back(DeclaredValue(defs, values, i));
      FQuery.AppendRow(std::move(record));
      return;
    }
    // One row at a time: the record's room is handed back and forth with the query's only row.
    FRecord.resize(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
      TFieldValue& source = values[FSource[i]];
      auto* text = std::get_if<std::string>(&source);
      auto* kept = std::get_if<std::string>(&FRecord[i]);
      if (FMovable[i] && FText[i] && text && kept) kept->swap(*text);  // the statement refills the other
      else if (FDecimal[i] && std::holds_alternative<double>(source)) PutDecimalFromDouble(defs, values, i);
      else FRecord[i] = DeclaredValue(defs, values, i);
    }
    FQuery.SwapOnlyRow(FRecord);
    (*FOnRow)();
  }

private:
  // Declared column i's value from the row's source value.
  TFieldValue DeclaredValue(const std::vector<TFieldDef>& defs, TRecordValues& values, std::size_t i) const {
    TFieldValue& source = values[FSource[i]];
    if (FMovable[i]) return ToDeclaredValue(defs[i], std::move(source));
    TFieldValue copy = source;
    return ToDeclaredValue(defs[i], std::move(copy));
  }

  // DeclaredValue of a decimal column whose source is a double: the decimal depends on the
  // double's bits alone, and a column of rates holds few of them.
  // Into the record's column i.
  void PutDecimalFromDouble(const std::vector<TFieldDef>& defs, TRecordValues& values, std::size_t i) {
    const auto bits = std::bit_cast<std::uint64_t>(std::get<double>(values[FSource[i]]));
    TDecimalMemo& memo = FDecimals[i][(bits * 0x9E3779B97F4A7C15ull) >> kDecimalMemoShift];
    if (memo.Filled && memo.Bits == bits) {
      FRecord[i] = memo.Value;  // a decimal held there takes the digits into its own room
      return;
    }
    FRecord[i] = DeclaredValue(defs, values, i);
    if (const auto* decimal = std::get_if<TBcd>(&FRecord[i])) memo = {bits, true, *decimal};
  }

  // The decimals lately made from doubles, in the slot a hash of the double's bits picks.
  static constexpr int kDecimalMemoShift = 61;
  static constexpr std::size_t kDecimalMemoSlots = std::size_t{1} << (64 - kDecimalMemoShift);
  struct TDecimalMemo {
    std::uint64_t Bits = 0;
    bool Filled = false;
    TBcd Value{};
  };

  TQuery& FQuery;
  bool FDeclared;
  const std::function<void()>* FOnRow;
  std::vector<std::size_t> FSource;
  std::vector<bool> FMovable;  // false while a later declared column reads the same source
  std::vector<bool> FText;     // the column keeps text as it is (string storage)
  std::vector<bool> FDecimal;  // the column keeps decimals (BCD storage)
  std::vector<std::array<TDecimalMemo, kDecimalMemoSlots>> FDecimals;  // per decimal column
  TRecordValues FRecord;  // the row being loaded, when rows go one at a time
};

}  // namespace

void TParam::SetValue(TFieldValue value) {
  if (FDataType == ftUnknown || value.index() == 0) {
    FValue = std::move(value);
    return;
  }
  TFieldDef def;
  def.Name = FName;
  def.DataType = FDataType;
  FValue = TField::ConvertForStorage(def, std::move(value));
}

TQuery::TQuery(TDatabaseConnection& connection, std::string name) : FConnection(connection), FName(std::move(name)) {}

void TQuery::SetSQL(std::initializer_list<std::string> lines) { SetSQL(std::vector<std::string>(lines)); }

void TQuery::SetSQL(const std::vector<std::string>& lines) {
  if (Active()) throw EDatabaseError("Cannot change the statement of an open query");
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  FSql = ParseSql(std::move(text));
  std::vector<TParam> params;
  for (const auto& name : FSql.Names) {
    if (const TParam* old = FindParam(name)) params.push_back(*old);
    else params.emplace_back(name, ftUnknown);
  }
  FParams = std::move(params);
}

TParam* TQuery::FindParam(const std::string& name) {
  for (auto& param : FParams)
    if (SameName(param.Name(), name)) return &param;
  return nullptr;
}

TParam& TQuery::ParamByName(const std::string& name) {
  if (TParam* param = FindParam(name)) return *param;
  throw EDatabaseError("Parameter \"" + name + "\" not found" + (FName.empty() ? "" : " in " + FName));
}

TRecordValues TQuery::ParamValues() const {
  TRecordValues values;
  for (const auto& name : FSql.Names) {
    const TParam* param = const_cast<TQuery*>(this)->FindParam(name);
    values.push_back(param ? param->Value() : TFieldValue());
  }
  return values;
}

std::vector<TFieldType> TQuery::ParamTypes() const {
  std::vector<TFieldType> types;
  for (const auto& name : FSql.Names) {
    const TParam* param = const_cast<TQuery*>(this)->FindParam(name);
    types.push_back(param ? param->DataType() : ftUnknown);
  }
  return types;
}

void TQuery::Open() {
  if (Active()) return;
  Run(nullptr);
  First();
}

void TQuery::StreamRows(const std::function<void()>& onRow) {
  if (Active()) {
    for (First(); !Eof(); Next()) onRow();
    return;
  }
  Run(&onRow);
  TMemTable::Close();
}

void TQuery::Run(const std::function<void()>* onRow) {
  if (!FOpenedOnce) {
    FDeclared = !FieldDefs().empty();
    FOpenedOnce = true;
  }
  if (!FDeclared) ClearFieldDefs();
  TQueryLoader loader(*this, FDeclared, onRow);
  try {
    if (onRow && FConnection.DriverID() != "PG") {
      TRowsHeld held;
      RunStatement(FConnection, FSql, ParamValues(), ParamTypes(), &held);
      held.HandTo(loader);
    } else {
      RunStatement(FConnection, FSql, ParamValues(), ParamTypes(), &loader);
    }
    if (!Active()) TMemTable::Open();  // a driver that reported no columns at all
  } catch (...) {
    TMemTable::Close();
    throw;
  }
}

std::int64_t TQuery::ExecSQL() { return RunStatement(FConnection, FSql, ParamValues(), ParamTypes(), nullptr); }

void TQuery::Close() { TMemTable::Close(); }

}  // namespace corvalis::db
