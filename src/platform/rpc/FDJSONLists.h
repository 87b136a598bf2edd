#pragma once
// The dataset list (TFDJSONDataSets) that a method returns and the delta list (TFDJSONDeltas)
// that a method takes: named datasets, each carried as a binary storage stream compressed
// with zlib and Base64-encoded, in the object marshalling of FDJSONMarshal.h.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/FDStorage.h"
#include "platform/dataset/MemTable.h"
#include "platform/db/Query.h"
#include "platform/storage/FDJSONMarshal.h"
#include "platform/rpc/MethodServer.h"

namespace corvalis::rpc {

// A list of datasets handed to a caller. Entries refer to datasets that must live until the
// list is written out (a method's query, written while the method's instance lives); a
// closed dataset is opened for the writing and closed again.
class TFDJSONDataSets {
public:
  void Add(std::string name, db::TDataSet& dataSet) { FEntries.push_back({std::move(name), &dataSet, nullptr}); }
  // A query that is closed when the list is written has its rows streamed from its statement
  // into the stream (AppendJSON), instead of being opened with all its rows.
  void Add(std::string name, db::TQuery& query) { FEntries.push_back({std::move(name), &query, &query}); }
  std::size_t Count() const { return FEntries.size(); }

  // The marshalled list; each dataset saved with all its rows.
  std::unique_ptr<json::TJSONValue> ToJSON() const;
  // The text json::AppendJSON gives for ToJSON(), written without the JSON values and the
  // storage content in between.
  void AppendJSON(std::string& out) const;

private:
  struct TEntry {
    std::string Name;
    db::TDataSet* DataSet;
    db::TQuery* Query;  // the same dataset when it is a query
  };
  // The entry's binary storage stream, handed to `take` in pieces, in order.
  static void WriteBinaryStream(const TEntry& entry, const std::function<void(std::string_view)>& take);
  std::vector<TEntry> FEntries;
};

// A list of change logs sent by a caller. Holds the caller's marshalled list as received and
// reads it only when asked (so a method decides how a list that cannot be read is reported),
// or entries added locally (a client's side, and tests).
class TFDJSONDeltas {
public:
  TFDJSONDeltas() = default;  // nil: no list was sent
  explicit TFDJSONDeltas(std::unique_ptr<json::TJSONValue> marshalled);

  bool IsNil() const { return !FMarshalled && !FLocal; }
  // The entries (name and text); db::EFDJSONListError when the list's form cannot be read.
  std::vector<db::TFDJSONListEntry> Entries() const;
  // The same as views into this list, which must outlive them (no text is copied).
  std::vector<db::TFDJSONListEntryView> EntryViews() const;

  // Adds a table's change log under a name.
  void Add(const std::string& name, const db::TMemTable& table);
  std::unique_ptr<json::TJSONValue> ToJSON() const;

private:
  std::shared_ptr<json::TJSONValue> FMarshalled;
  bool FLocal = false;
  std::vector<db::TFDJSONListEntry> FEntries;
};

template <>
struct TDSParamTraits<TFDJSONDeltas> {
  static constexpr const char* TypeName = "TFDJSONDeltas";
  // Null or missing: a nil list. The value is kept as sent and read by the method.
  static TFDJSONDeltas From(TDSArgument& argument) {
    return argument && argument->Kind() != json::TJSONKind::Null ? TFDJSONDeltas(std::move(argument)) : TFDJSONDeltas();
  }
};

template <>
struct TDSResultTraits<std::unique_ptr<TFDJSONDataSets>> {
  static constexpr const char* TypeName = "TFDJSONDataSets";
  // The marshalled list as JSON values.
  static std::unique_ptr<json::TJSONValue> To(std::unique_ptr<TFDJSONDataSets>&& list) {
    if (!list) return std::make_unique<json::TJSONNull>();
    return list->ToJSON();
  }
  // The same list's text, the rows written straight from each dataset into it.
  static void Append(std::string& out, std::unique_ptr<TFDJSONDataSets>&& list) {
    if (!list) out.append("null");
    else list->AppendJSON(out);
  }
};

}  // namespace corvalis::rpc
