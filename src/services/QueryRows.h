#pragma once
// TQueryRows: the rows of a query as a fiscal method hands them to its caller, a JSON array of
// row objects in the converter's row format, or no array when the query yields none.
//
// The method binds its parameters and returns this without running the statement; the rows are
// read when the reply is written, while the module lives. AppendJSON streams them from the
// statement into the reply's text one at a time, and lets the reply go out in parts as it
// grows (memory per call: a part of the reply, whatever the size of the table); ToJSONArray
// is the converter's form (QueryToJSONArray), which opens the query and builds the array.
// Both give the same text.
#include <memory>
#include <string>

#include "platform/db/Query.h"
#include "platform/json/JSONValue.h"
#include "platform/rpc/MethodServer.h"

namespace corvalis::services {

class TQueryRows {
public:
  TQueryRows() = default;  // no query: no array
  explicit TQueryRows(db::TQuery& query) : FQuery(&query) {}

  // The array's text, or "null" for no array. The query is left closed (an open one is read
  // as it stands and left open).
  void AppendJSON(std::string& out) const;
  // The same, the reply flushed between rows (rpc::TReplyText::RowEnded).
  void AppendJSON(rpc::TReplyText& out) const;
  // The array through the converter; nullptr for no array. The query is left open.
  std::unique_ptr<json::TJSONArray> ToJSONArray() const;

private:
  db::TQuery* FQuery = nullptr;
};

}  // namespace corvalis::services

namespace corvalis::rpc {

template <>
struct TDSResultTraits<services::TQueryRows> {
  static constexpr const char* TypeName = "TJSONArray";
  static void Append(TReplyText& out, services::TQueryRows&& rows) { rows.AppendJSON(out); }
};

}  // namespace corvalis::rpc
