#pragma once
// TDataSetTextWriter: the writer's rows straight to JSON text.
//
// Appends exactly the text that json::AppendJSON gives for TDataSetConverter's WriteRecord and
// WriteAllRecords (same mapping per field type, same regional settings, same errors), without
// building JSON values first: the form for replies that carry many rows. A row's members are
// written from the fields one by one; only a nested dataset field goes through the converter.
//
// The member names are made once, from the dataset's fields when the writer is created; the
// field list must not change while the writer is used. On an error the text appended so far
// is incomplete and the caller drops it, as the converter drops the value it was building.
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/json/FormatSettings.h"

namespace corvalis::dataset_converter {

class TDataSetTextWriter {
public:
  explicit TDataSetTextWriter(const db::TDataSet& dataSet);
  TDataSetTextWriter(const db::TDataSet& dataSet, json::TFormatSettings settings);

  // The object of the current record; the dataset must hold a record.
  void AppendRecord(std::string& out, const db::TDataSet& dataSet) const;
  // WriteAllRecords's array, or "null" where it gives no array. The cursor returns to the
  // record that was current, also on failure.
  void AppendAllRecords(std::string& out, db::TDataSet& dataSet) const;

private:
  // Appends the member's value; false when the field gives no member (nested dataset fields).
  bool AppendValue(std::string& out, const db::TField& field, const std::string& name) const;

  json::TFormatSettings FSettings;
  std::vector<std::string> FNames;   // member names
  std::vector<std::string> FPrefix;  // each name's JSON text with its ':'
};

}  // namespace corvalis::dataset_converter
