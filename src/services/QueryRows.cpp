#include "services/QueryRows.h"

#include <optional>

#include "dataset_converter/Converter.h"
#include "dataset_converter/DataSetTextWriter.h"

namespace corvalis::services {

void TQueryRows::AppendJSON(std::string& out) const {
  if (!FQuery) {
    out.append("null");
    return;
  }
  const std::size_t start = out.size();
  std::optional<dataset_converter::TDataSetTextWriter> writer;  // made once the fields are known
  FQuery->StreamRows([&] {
    if (!writer) {
      writer.emplace(*FQuery);
      out.push_back('[');
    } else {
      out.push_back(',');
    }
    writer->AppendRecord(out, *FQuery);
  });
  if (writer) out.push_back(']');
  else out.resize(start), out.append("null");
}

std::unique_ptr<json::TJSONArray> TQueryRows::ToJSONArray() const {
  if (!FQuery) return nullptr;
  FQuery->Open();
  return dataset_converter::TConverter::New()->ForDataSet(FQuery)->ExportAllRecords();
}

}  // namespace corvalis::services
