#include "platform/rpc/FDJSONLists.h"

#include "platform/json/JSONWriter.h"
#include "platform/storage/FDJSONStream.h"
#include "platform/storage/FDStorageDataSet.h"
#include "platform/storage/FDJSONMarshal.h"

namespace corvalis::rpc {

std::unique_ptr<json::TJSONValue> TFDJSONDataSets::ToJSON() const {
  std::vector<db::TFDJSONListEntry> entries;
  entries.reserve(FEntries.size());
  for (const auto& entry : FEntries) {
    db::TDataSet& dataSet = *entry.DataSet;
    const bool wasActive = dataSet.Active();
    if (!wasActive) dataSet.Open();
    struct TCloseAgain {
      db::TDataSet& DataSet;
      bool Close;
      ~TCloseAgain() {
        if (Close) DataSet.Close();
      }
    } closeAgain{dataSet, !wasActive};
    entries.push_back({entry.Name, db::EncodeFDJSONStream(db::FDStorageOfDataSet(dataSet, entry.Name))});
  }
  return db::WriteMarshalledList("TFDJSONDataSets", entries);
}

void TFDJSONDataSets::AppendJSON(std::string& out) const { json::AppendJSON(out, *ToJSON()); }

TFDJSONDeltas::TFDJSONDeltas(std::unique_ptr<json::TJSONValue> marshalled) : FMarshalled(std::move(marshalled)) {}

std::vector<db::TFDJSONListEntry> TFDJSONDeltas::Entries() const {
  if (FMarshalled) return db::ReadMarshalledList(*FMarshalled);
  return FEntries;
}

void TFDJSONDeltas::Add(const std::string& name, const db::TMemTable& table) {
  FLocal = true;
  FEntries.push_back({name, db::EncodeFDJSONStream(db::FDDeltaOfMemTable(table, name))});
}

std::unique_ptr<json::TJSONValue> TFDJSONDeltas::ToJSON() const {
  return db::WriteMarshalledList("TFDJSONDeltas", Entries());
}

}  // namespace corvalis::rpc
