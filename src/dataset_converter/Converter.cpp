/*
 * Creates a fresh dataset or JSON converter for each request and, when a source is given, passes
 * it straight to that converter's Attach. Nothing is kept here, so requests do not affect one
 * another.
 */
#include "dataset_converter/Converter.h"

#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/JSONConverter.h"

namespace corvalis::dataset_converter {

std::shared_ptr<IConverter> TConverter::New() { return std::make_shared<TConverter>(); }

std::shared_ptr<IDataSetConverter> TConverter::ForDataSet() { return TDataSetConverter::New(); }

// With no flag given, ownership is settled by the one-argument Attach, not here.
std::shared_ptr<IDataSetConverter> TConverter::ForDataSet(db::TDataSet* dataSet) {
  return TDataSetConverter::New()->Attach(dataSet);
}

std::shared_ptr<IDataSetConverter> TConverter::ForDataSet(db::TDataSet* dataSet, bool owned) {
  return TDataSetConverter::New()->Attach(dataSet, owned);
}

std::shared_ptr<IJSONConverter> TConverter::ForJSON() { return TJSONConverter::New(); }

// Object and array sources differ only by pointer type, so a bare nullptr is ambiguous and does
// not compile.
std::shared_ptr<IJSONConverter> TConverter::ForJSON(json::TJSONObject* jsonObject) {
  return TJSONConverter::New()->Attach(jsonObject);
}

std::shared_ptr<IJSONConverter> TConverter::ForJSON(json::TJSONObject* jsonObject, bool owned) {
  return TJSONConverter::New()->Attach(jsonObject, owned);
}

std::shared_ptr<IJSONConverter> TConverter::ForJSON(json::TJSONArray* jsonArray) {
  return TJSONConverter::New()->Attach(jsonArray);
}

std::shared_ptr<IJSONConverter> TConverter::ForJSON(json::TJSONArray* jsonArray, bool owned) {
  return TJSONConverter::New()->Attach(jsonArray, owned);
}

}  // namespace corvalis::dataset_converter
