/*
 * Declares the factory through which callers obtain dataset and JSON converters, seeing only their
 * interfaces.
 */
#pragma once
// TConverter: the entry object. Each call returns a new converter, bound as asked.
#include <memory>

#include "dataset_converter/ConverterInterfaces.h"

namespace corvalis::dataset_converter {

// It has no fields, so one instance can serve several requests, and the converters it returns do
// not depend on its lifetime.
class TConverter final : public IConverter {
public:
  // Returns the interface pointer, so a For call can be chained directly.
  static std::shared_ptr<IConverter> New();

  std::shared_ptr<IDataSetConverter> ForDataSet() override;
  std::shared_ptr<IDataSetConverter> ForDataSet(db::TDataSet* dataSet) override;
  std::shared_ptr<IDataSetConverter> ForDataSet(db::TDataSet* dataSet, bool owned) override;
  std::shared_ptr<IJSONConverter> ForJSON() override;
  std::shared_ptr<IJSONConverter> ForJSON(json::TJSONObject* jsonObject) override;
  std::shared_ptr<IJSONConverter> ForJSON(json::TJSONObject* jsonObject, bool owned) override;
  std::shared_ptr<IJSONConverter> ForJSON(json::TJSONArray* jsonArray) override;
  std::shared_ptr<IJSONConverter> ForJSON(json::TJSONArray* jsonArray, bool owned) override;
};

}  // namespace corvalis::dataset_converter
