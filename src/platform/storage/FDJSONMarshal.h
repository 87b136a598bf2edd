#pragma once
// The remote layer's object marshalling of the dataset and delta lists:
//   {"type":"Data.FireDACJSONReflect.<class>","id":1,"fields":{"FDataSets":M}}
// where M is the list's entries (name -> JSON string of Base64 text) as a JSON object, itself
// written in the object form (TJSONObject, its TJSONPairs, their TJSONStrings with their
// string builders), ids counting from 1 depth first.
//
// The form that is written lives in WriteMarshalledList alone, since some of its details (the
// string builder's fields, the order of own and inherited fields) are known only from public
// descriptions; the reader accepts the variants those descriptions leave open.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JSONValue.h"

namespace corvalis::db {

// A list that cannot be read.
class EFDJSONListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TFDJSONListEntry {
  std::string Name;
  std::string Text;  // Base64 of the compressed stream
};

// className: "TFDJSONDataSets" or "TFDJSONDeltas".
std::unique_ptr<json::TJSONValue> WriteMarshalledList(std::string_view className,
                                                      const std::vector<TFDJSONListEntry>& entries);

// The text json::AppendJSON gives for WriteMarshalledList(className, entries), written without
// the JSON values: entry i's name is names[i], and its text is written by writeText(i, out),
// which appends the text escaped as inside a JSON string (json::AppendJSONStringPiece) and
// returns its length in UTF-16 code units. Entries are written one after the other, so only
// one entry's text need exist at a time. (The form itself is WriteMarshalledList's; the two
// are compared in the tests.)
void AppendMarshalledList(std::string& out, std::string_view className, const std::vector<std::string>& names,
                          const std::function<std::size_t(std::size_t, std::string&)>& writeText);

// Accepts the list bare or as the only element of "_parameters"; under fields.FDataSets either
// FMembers as an array of marshalled pairs or a plain JSON object {"name":"text",...}; a
// string's text from FStrBuffer.fields.FData, from FValue, or a plain JSON string. Unknown
// fields are ignored; an entry whose value is not a string is skipped. EFDJSONListError for
// anything else.
std::vector<TFDJSONListEntry> ReadMarshalledList(const json::TJSONValue& list);

// The same entries as views into `list`, which must outlive them: no text is copied.
struct TFDJSONListEntryView {
  std::string_view Name;
  std::string_view Text;
};
std::vector<TFDJSONListEntryView> ReadMarshalledListViews(const json::TJSONValue& list);

}  // namespace corvalis::db
