#pragma once
// Small builders for converter tests.
#include <memory>
#include <string>

#include "platform/dataset/MemTable.h"
#include "platform/json/FormatSettings.h"

namespace corvalis::dataset_converter::testing {

// A pt_BR-like setting: comma decimals and an unusual time separator, so that tests see
// which texts follow the regional settings and which do not.
inline json::TFormatSettings CommaSettings() { return json::TFormatSettings{",", ".", "dd/mm/yyyy", "pt_BR"}; }

inline json::TFormatSettings PointSettings() { return json::TFormatSettings::Invariant(); }

inline db::TFieldDef Def(std::string name, db::TFieldType type, std::string origin = {}) {
  db::TFieldDef def;
  def.Name = std::move(name);
  def.DataType = type;
  def.Origin = std::move(origin);
  return def;
}

// An open table with the given fields and the given rows.
inline std::unique_ptr<db::TMemTable> Table(std::vector<db::TFieldDef> defs, std::vector<db::TRecordValues> rows = {}) {
  auto table = std::make_unique<db::TMemTable>(std::move(defs));
  table->Open();
  for (auto& row : rows) table->AppendRow(std::move(row));
  table->First();
  return table;
}

}  // namespace corvalis::dataset_converter::testing
