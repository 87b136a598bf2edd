#include "platform/rpc/FDJSONLists.h"

#include <optional>

#include "platform/json/JSONWriter.h"
#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/ZlibStream.h"
#include "platform/text/Base64.h"
#include "platform/storage/FDJSONStream.h"
#include "platform/storage/FDStorageDataSet.h"
#include "platform/storage/FDJSONMarshal.h"

namespace corvalis::rpc {
namespace {

// Opens a closed data set for as long as it lives and closes it again; an open one stays as
// it is.
class TOpenWhileWritten {
public:
  explicit TOpenWhileWritten(db::TDataSet& dataSet) : FDataSet(dataSet), FClose(!dataSet.Active()) {
    if (FClose) FDataSet.Open();
  }
  ~TOpenWhileWritten() {
    if (FClose) FDataSet.Close();
  }
  TOpenWhileWritten(const TOpenWhileWritten&) = delete;
  TOpenWhileWritten& operator=(const TOpenWhileWritten&) = delete;

private:
  db::TDataSet& FDataSet;
  bool FClose;
};

}  // namespace

std::unique_ptr<json::TJSONValue> TFDJSONDataSets::ToJSON() const {
  std::vector<db::TFDJSONListEntry> entries;
  entries.reserve(FEntries.size());
  for (const auto& entry : FEntries) {
    TOpenWhileWritten open(*entry.DataSet);
    entries.push_back({entry.Name, db::EncodeFDJSONStream(db::FDStorageOfDataSet(*entry.DataSet, entry.Name))});
  }
  return db::WriteMarshalledList("TFDJSONDataSets", entries);
}

std::string TFDJSONDataSets::BinaryStream(const TEntry& entry) {
  if (entry.Query && !entry.Query->Active()) {
    // Rows straight from the statement into the stream; the query is closed again afterwards.
    db::TQuery& query = *entry.Query;
    std::optional<db::TFDBinaryTableWriter> writer;
    db::TFDTextScratch scratch;
    std::uint32_t rowID = 0;
    auto start = [&] { writer.emplace(db::FDStorageHeadOfDataSet(query, entry.Name)); };
    query.StreamRows([&] {
      if (!writer) start();
      db::WriteFDRecord(*writer, query, rowID++, scratch);
    });
    if (!writer) start();
    return writer->Finish();
  }
  TOpenWhileWritten open(*entry.DataSet);
  return db::WriteFDBinary(db::FDStorageOfDataSet(*entry.DataSet, entry.Name));
}

void TFDJSONDataSets::AppendJSON(std::string& out) const {
  std::vector<std::string> names;
  names.reserve(FEntries.size());
  for (const auto& entry : FEntries) names.push_back(entry.Name);
  db::AppendMarshalledList(out, "TFDJSONDataSets", names, [&](std::size_t index, std::string& target) {
    // One entry's stream at a time; its compressed bytes and their Base64 text a piece at a
    // time, straight into the reply.
    const std::string stream = BinaryStream(FEntries[index]);
    text::TBase64LineEncoder encoder;
    std::string piece;
    std::size_t length = 0;
    auto put = [&] {
      length += piece.size();  // Base64 is ASCII: one code unit per character
      json::AppendJSONStringPiece(target, piece);
      piece.clear();
    };
    db::DeflateTo(stream, [&](std::string_view bytes) {
      encoder.Put(bytes, piece);
      put();
    });
    encoder.Finish(piece);
    put();
    return length;
  });
}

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
