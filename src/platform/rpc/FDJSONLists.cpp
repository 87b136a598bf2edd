#include "platform/rpc/FDJSONLists.h"

#include <optional>

#include "platform/json/JSONWriter.h"
#include "platform/rpc/StreamTextMemo.h"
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

void TFDJSONDataSets::WriteBinaryStream(const TEntry& entry, const std::function<void(std::string_view)>& take) {
  if (entry.Query && !entry.Query->Active()) {
    // Rows straight from the statement into the stream; the query is closed again afterwards.
    db::TQuery& query = *entry.Query;
    std::optional<db::TFDBinaryTableWriter> writer;
    db::TFDTextScratch scratch;
    std::uint32_t rowID = 0;
    auto start = [&] { writer.emplace(db::FDStorageHeadOfDataSet(query, entry.Name)); };
    query.StreamRows([&] {
      if (!writer) start();
      const db::TRowData* row = query.CurrentRow();  // each streamed row is the query's only record
      if (!row) throw db::EDatabaseError("A streamed row of " + entry.Name + " is not the query's record");
      db::WriteFDRecord(*writer, row->Current, rowID++, scratch);
    });
    if (!writer) start();
    writer->Finish(take);
    return;
  }
  TOpenWhileWritten open(*entry.DataSet);
  take(db::WriteFDBinary(db::FDStorageOfDataSet(*entry.DataSet, entry.Name)));
}

void TFDJSONDataSets::AppendJSON(std::string& out) const {
  std::vector<std::string> names;
  names.reserve(FEntries.size());
  for (const auto& entry : FEntries) names.push_back(entry.Name);
  db::AppendMarshalledList(out, "TFDJSONDataSets", names, [&](std::size_t index, std::string& target) {
    // One entry's stream at a time, compressed as its pieces come, the compressed bytes'
    // Base64 text a piece at a time, straight into the reply; or the text kept for the same
    // stream written lately (StreamTextMemo.h).
    text::TBase64LineEncoder encoder;
    std::string piece;
    std::size_t length = 0;
    auto put = [&] {
      length += piece.size();  // Base64 is ASCII: one code unit per character
      json::AppendJSONStringPiece(target, piece);
      piece.clear();
    };
    const auto encode = [&](std::string_view compressed) {
      encoder.Put(compressed, piece);
      put();
    };
    db::TDeflater deflater;
    const TStreamEncoding encoding{[&](std::string_view bytes) { deflater.Put(bytes, encode); },
                                   [&] {
                                     deflater.Finish(encode);
                                     encoder.Finish(piece);
                                     put();
                                     return length;
                                   }};
    return TStreamTextMemo::Shared().Append(
        target, [&](const auto& take) { WriteBinaryStream(FEntries[index], take); }, encoding);
  });
}

TFDJSONDeltas::TFDJSONDeltas(std::unique_ptr<json::TJSONValue> marshalled) : FMarshalled(std::move(marshalled)) {}

std::vector<db::TFDJSONListEntry> TFDJSONDeltas::Entries() const {
  if (FMarshalled) return db::ReadMarshalledList(*FMarshalled);
  return FEntries;
}

std::vector<db::TFDJSONListEntryView> TFDJSONDeltas::EntryViews() const {
  if (FMarshalled) return db::ReadMarshalledListViews(*FMarshalled);
  std::vector<db::TFDJSONListEntryView> views;
  for (const auto& entry : FEntries) views.push_back({entry.Name, entry.Text});
  return views;
}

void TFDJSONDeltas::Add(const std::string& name, const db::TMemTable& table) {
  FLocal = true;
  FEntries.push_back({name, db::EncodeFDJSONStream(db::FDDeltaOfMemTable(table, name))});
}

std::unique_ptr<json::TJSONValue> TFDJSONDeltas::ToJSON() const {
  return db::WriteMarshalledList("TFDJSONDeltas", Entries());
}

}  // namespace corvalis::rpc
