#pragma once
// The delta list a client sends after editing menu rows it read from GetMenuDesenv: built
// with the program's own codecs, so the server gets exactly what a real client would send.
#include <cstddef>
#include <string>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/rpc/FDJSONLists.h"
#include "platform/storage/FDJSONMarshal.h"
#include "platform/storage/FDJSONStream.h"
#include "platform/storage/FDStorageDataSet.h"

namespace corvalis::e2e {

// Sets `column` of the first `rows` rows of `menuReply` (a GetMenuDesenv reply body) to `text`
// and returns the delta list that carries the change, in `entries` entries.
inline std::string MenuDelta(const std::string& menuReply, const std::string& text, std::size_t rows = 1,
                             const char* column = "MIG_XE102_OBS", int entries = 1) {
  const auto parsed = json::ParseJSONValue(menuReply);
  const auto& result = parsed->As<json::TJSONObject>().GetValue("result")->As<json::TJSONArray>();
  const db::TFDStorage stored = db::DecodeFDJSONStream(db::ReadMarshalledList(result[0]).at(0).Text);
  auto defs = db::FieldDefsOf(stored.Tables.at(0));
  for (auto& def : defs) def.ReadOnly = false;  // the client may edit any column; the server writes its own
  db::TMemTable client(defs);
  client.Open();
  db::LoadFDStorageTable(stored.Tables.at(0), client);
  client.First();
  for (std::size_t i = 0; i < rows && !client.Eof(); ++i, client.Next()) {
    client.Edit();
    client.FieldByName(column).SetAsString(text);
    client.Post();
  }
  rpc::TFDJSONDeltas list;
  for (int i = 0; i < entries; ++i) list.Add("tMenuDesenv", client);
  return json::ToJSON(*list.ToJSON());
}

}  // namespace corvalis::e2e
