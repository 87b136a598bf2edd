/*
 * Turns a query's rows into JSON, either streamed as text, where the string overload wraps its
 * buffer in a reply text with no flush target, or built as an array by the converter.
 */
#include "services/QueryRows.h"

#include <optional>

#include "dataset_converter/Converter.h"
#include "dataset_converter/DataSetTextWriter.h"

namespace corvalis::services {

void TQueryRows::AppendJSON(std::string& out) const {
  rpc::TReplyText text{.Text = std::move(out), .Flush = {}, .Flushed = 0, .PartSize = http::kReplyPartSize};
  AppendJSON(text);
  out = std::move(text.Text);
}

void TQueryRows::AppendJSON(rpc::TReplyText& out) const {
  if (!FQuery) {
    out.Text.append("null");
    return;
  }
  const std::size_t start = out.Text.size();
  std::optional<dataset_converter::TDataSetTextWriter> writer;  // made once the fields are known
  FQuery->StreamRows([&] {
    // No writer yet means no row yet, so the bracket opens only with the first row: two rows give
    // "[", row, ",", row, "]".
    if (!writer) {
      writer.emplace(*FQuery);
      out.Text.push_back('[');
    } else {
      out.Text.push_back(',');
    }
    writer->AppendRecord(out.Text, *FQuery);
    out.RowEnded();
  });
  if (writer) out.Text.push_back(']');
  else out.Text.resize(start), out.Text.append("null");  // nothing was flushed: no row
}

std::unique_ptr<json::TJSONArray> TQueryRows::ToJSONArray() const {
  if (!FQuery) return nullptr;
  FQuery->Open();
  return dataset_converter::TConverter::New()->ForDataSet(FQuery)->ExportAllRecords();
}

}  // namespace corvalis::services
