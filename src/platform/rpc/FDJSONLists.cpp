#include "platform/rpc/FDJSONLists.h"

#include "platform/db/FDBinaryReader.h"
#include "platform/db/FDBinaryWriter.h"
#include "platform/db/FDStorageDataSet.h"
#include "platform/text/Base64.h"

namespace corvalis::rpc {

std::string EncodeFDJSONStream(const db::TFDStorage& storage) {
  return text::EncodeBase64Lines(Deflate(db::WriteFDBinary(storage)));
}

db::TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated) {
  return db::ReadFDBinary(Inflate(text::DecodeBase64Lines(text), maxInflated));
}

std::unique_ptr<json::TJSONValue> TFDJSONDataSets::ToJSON() const {
  std::vector<TFDJSONListEntry> entries;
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
    entries.push_back({entry.Name, EncodeFDJSONStream(db::FDStorageOfDataSet(dataSet, entry.Name))});
  }
  return WriteMarshalledList("TFDJSONDataSets", entries);
}

TFDJSONDeltas::TFDJSONDeltas(std::unique_ptr<json::TJSONValue> marshalled) : FMarshalled(std::move(marshalled)) {}

std::vector<TFDJSONListEntry> TFDJSONDeltas::Entries() const {
  if (FMarshalled) return ReadMarshalledList(*FMarshalled);
  return FEntries;
}

void TFDJSONDeltas::Add(const std::string& name, const db::TMemTable& table) {
  FLocal = true;
  FEntries.push_back({name, EncodeFDJSONStream(db::FDDeltaOfMemTable(table, name))});
}

std::unique_ptr<json::TJSONValue> TFDJSONDeltas::ToJSON() const { return WriteMarshalledList("TFDJSONDeltas", Entries()); }

}  // namespace corvalis::rpc
