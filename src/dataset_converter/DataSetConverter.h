#pragma once
// TDataSetConverter: dataset records to JSON (the writer).
//
// A record becomes an object with one member per field, named by the lower-cased FieldName,
// valued by the field's type:
//   ftString/ftMemo/ftWideString/ftWideMemo -> string (null: "")
//   ftSmallint/ftInteger/ftShortint, ftLargeint, ftFloat/ftSingle -> number (null: 0)
//   ftBoolean -> true/false, or a number under the Origin hint Integer (null: false / 0)
//   ftCurrency -> string "0.00##" with the regional decimal separator (null: null)
//   ftBCD/ftFMTBcd -> number from the decimal as a double (null: null)
//   ftDate "YYYY-MM-DD", ftDateTime "yyyy-mm-dd hh:nn:ss", ftTime/ftTimeStamp "hh:nn:ss" with
//     the regional time separator (null: null)
//   ftBlob/ftGraphic/ftStream -> array of byte numbers (null: [])
//   ftDataSet -> by the Origin hint: JSONObject the nested current record, JSONArray all nested
//     records, otherwise no member; no member either when the nested dataset has no record
//   any other type -> EDataSetConverterException "Cannot find type for field \"name\"".
// Errors of the dataset layer pass unchanged; nothing partial is returned.
#include <memory>
#include <string>
#include <vector>

#include "dataset_converter/ConverterInterfaces.h"
#include "platform/json/FormatSettings.h"

namespace corvalis::dataset_converter {

class TDataSetConverter final : public IDataSetConverter, public std::enable_shared_from_this<TDataSetConverter> {
public:
  // Regional settings default to the process's; tests and special callers pass their own.
  TDataSetConverter();
  explicit TDataSetConverter(json::TFormatSettings settings);
  ~TDataSetConverter() override;

  static std::shared_ptr<IDataSetConverter> New();
  static std::shared_ptr<IDataSetConverter> New(json::TFormatSettings settings);

  using IDataSetConverter::Attach;
  std::shared_ptr<IDataSetConverter> Attach(db::TDataSet* dataSet) override;
  std::shared_ptr<IDataSetConverter> Attach(db::TDataSet* dataSet, bool owned) override;
  std::unique_ptr<json::TJSONObject> ExportCurrentRecord() override;
  std::unique_ptr<json::TJSONArray> ExportAllRecords() override;

  // The current record; nullptr when dataSet is null or holds no record. The cursor stays.
  std::unique_ptr<json::TJSONObject> WriteRecord(db::TDataSet* dataSet) const;
  // All records in dataset order; nullptr when dataSet is null or holds no record. The cursor
  // returns to the record that was current (when it still exists), also on failure.
  std::unique_ptr<json::TJSONArray> WriteAllRecords(db::TDataSet* dataSet) const;

private:
  db::TDataSet* RequireDataSet() const;
  void ReleaseDataSet();
  std::vector<std::string> MemberNames(const db::TDataSet& dataSet) const;
  std::unique_ptr<json::TJSONObject> WriteFields(db::TDataSet& dataSet, const std::vector<std::string>& names) const;
  std::unique_ptr<json::TJSONValue> FieldValue(const db::TField& field, const std::string& name) const;

  db::TDataSet* fDataSet = nullptr;
  bool fOwns = false;
  json::TFormatSettings FSettings;
};

}  // namespace corvalis::dataset_converter
