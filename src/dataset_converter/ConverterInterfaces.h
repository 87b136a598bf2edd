#pragma once
// The converter's interfaces. Converters are reference counted: callers hold them through
// std::shared_ptr to an interface, and the last reference releases the converter (and, when
// bound as owned, its source). Every call returns a reference, so calls chain:
//   TConverter::New()->ForDataSet(query)->ExportAllRecords()
//
// Sources are bound as raw pointers with an ownership flag, as the interfaces define them; a
// source bound as not owned must outlive the calls made on the converter. The unique_ptr
// overloads bind as owned.
#include <memory>
#include <string_view>

#include "platform/dataset/DataSet.h"
#include "platform/json/JSONValue.h"

namespace corvalis::dataset_converter {

class IDataSetConverter {
public:
  static constexpr std::string_view kIID = "{8D995E50-A1DC-4426-A603-762E1387E691}";
  virtual ~IDataSetConverter() = default;

  virtual std::shared_ptr<IDataSetConverter> Attach(db::TDataSet* dataSet) = 0;
  virtual std::shared_ptr<IDataSetConverter> Attach(db::TDataSet* dataSet, bool owned) = 0;
  std::shared_ptr<IDataSetConverter> Attach(std::unique_ptr<db::TDataSet> dataSet) {
    return Attach(dataSet.release(), true);
  }
  // A new object for the current record; nullptr when the dataset holds no record.
  virtual std::unique_ptr<json::TJSONObject> ExportCurrentRecord() = 0;
  // A new array with one object per record; nullptr (never an empty array) when none.
  virtual std::unique_ptr<json::TJSONArray> ExportAllRecords() = 0;
};

class IJSONConverter {
public:
  static constexpr std::string_view kIID = "{1B020937-438E-483F-ACB1-44B8B2707500}";
  virtual ~IJSONConverter() = default;

  virtual std::shared_ptr<IJSONConverter> Attach(json::TJSONObject* jsonObject) = 0;
  virtual std::shared_ptr<IJSONConverter> Attach(json::TJSONObject* jsonObject, bool owned) = 0;
  virtual std::shared_ptr<IJSONConverter> Attach(json::TJSONArray* jsonArray) = 0;
  virtual std::shared_ptr<IJSONConverter> Attach(json::TJSONArray* jsonArray, bool owned) = 0;
  std::shared_ptr<IJSONConverter> Attach(std::unique_ptr<json::TJSONObject> jsonObject) {
    return Attach(jsonObject.release(), true);
  }
  std::shared_ptr<IJSONConverter> Attach(std::unique_ptr<json::TJSONArray> jsonArray) {
    return Attach(jsonArray.release(), true);
  }
  // Writes the bound value into dataSet: a record per object (append) or into the current
  // record / the records by number (edit). A null dataSet does nothing.
  virtual void ImportAppend(db::TDataSet* dataSet) = 0;
  virtual void ImportEdit(db::TDataSet* dataSet) = 0;
};

class IConverter {
public:
  static constexpr std::string_view kIID = "{52A3BE1E-5116-4A9A-A7B6-3AF0FCEB1D8E}";
  virtual ~IConverter() = default;

  virtual std::shared_ptr<IDataSetConverter> ForDataSet() = 0;
  virtual std::shared_ptr<IDataSetConverter> ForDataSet(db::TDataSet* dataSet) = 0;
  virtual std::shared_ptr<IDataSetConverter> ForDataSet(db::TDataSet* dataSet, bool owned) = 0;
  virtual std::shared_ptr<IJSONConverter> ForJSON() = 0;
  virtual std::shared_ptr<IJSONConverter> ForJSON(json::TJSONObject* jsonObject) = 0;
  virtual std::shared_ptr<IJSONConverter> ForJSON(json::TJSONObject* jsonObject, bool owned) = 0;
  virtual std::shared_ptr<IJSONConverter> ForJSON(json::TJSONArray* jsonArray) = 0;
  virtual std::shared_ptr<IJSONConverter> ForJSON(json::TJSONArray* jsonArray, bool owned) = 0;
};

}  // namespace corvalis::dataset_converter
