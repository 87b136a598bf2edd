/*
 * Turns a list of named texts into the nested type/id/fields JSON of marshalled objects, and reads
 * such a list back. The form is written in two ways: as a tree of JSON values, and as text
 * appended straight to a string. Both draw ids from a running counter, an object's before those of
 * the objects inside it, so a change to the form or the id order has to be made in both. Reading
 * looks fields up by name, does not check types or ids, and throws EFDJSONListError where the
 * structure cannot be followed.
 */
#include "platform/storage/FDJSONMarshal.h"

#include "platform/json/JSONWriter.h"
#include "platform/text/Utf8.h"

namespace corvalis::db {

namespace {

using json::TJSONArray;
using json::TJSONObject;
using json::TJSONString;
using json::TJSONValue;

std::unique_ptr<TJSONObject> Marshalled(std::string_view type, int id, std::unique_ptr<TJSONObject> fields) {
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("type", std::make_unique<TJSONString>(type));
  object->AddPair("id", std::make_unique<json::TJSONNumber>(id));
  object->AddPair("fields", std::move(fields));
  return object;
}

// Takes two ids, the string's before its builder's, and leaves the counter at the next free one.
// For the first entry of a list the pair has id 3, its name 4 and 5, its value 6 and 7, so the
// second pair gets 8.
std::unique_ptr<TJSONObject> MarshalledString(const std::string& text, int& id) {
  const int stringId = id++;
  const int builderId = id++;
  auto builderFields = std::make_unique<TJSONObject>();
  builderFields->AddPair("FData", std::make_unique<TJSONString>(text));
  // The length is in UTF-16 code units, not in bytes of the UTF-8 text: "é" takes two bytes but
  // counts 1, and a character beyond U+FFFF takes four bytes and counts 2.
  builderFields->AddPair("FLength",
                         std::make_unique<json::TJSONNumber>(static_cast<std::int64_t>(text::ToUtf16(text).size())));
  builderFields->AddPair("FMaxCapacity", std::make_unique<json::TJSONNumber>(std::int64_t{2147483647}));
  auto fields = std::make_unique<TJSONObject>();
  fields->AddPair("FStrBuffer", Marshalled("System.SysUtils.TStringBuilder", builderId, std::move(builderFields)));
  fields->AddPair("FOwned", std::make_unique<json::TJSONTrue>());
  return Marshalled("System.JSON.TJSONString", stringId, std::move(fields));
}

[[noreturn]] void Unreadable(const std::string& what) { throw EFDJSONListError("Cannot read the list: " + what); }

// Null means no object, no "fields", or "fields" that is not an object; callers use it both to
// refuse input and to tell a marshalled value from a plain one.
const TJSONObject* FieldsOf(const TJSONValue& value) {
  const auto* object = value.TryAs<TJSONObject>();
  if (!object) return nullptr;
  const auto* fields = object->GetValue("fields");
  return fields ? fields->TryAs<TJSONObject>() : nullptr;
}

// The text of a marshalled string, a plain string, or nullptr when the value is neither.
const TJSONString* StringOf(const TJSONValue& value) {
  if (const auto* plain = value.TryAs<TJSONString>()) return plain;
  const auto* fields = FieldsOf(value);
  if (!fields) return nullptr;
  // Once FStrBuffer is present it decides the result: if its FData cannot be reached or is not a
  // string, the answer is null and FValue is not tried.
  if (const auto* buffer = fields->GetValue("FStrBuffer")) {
    if (const auto* builder = FieldsOf(*buffer))
      if (const auto* data = builder->GetValue("FData")) return data->TryAs<TJSONString>();
    return nullptr;
  }
  if (const auto* text = fields->GetValue("FValue")) return text->TryAs<TJSONString>();
  return nullptr;
}

}  // namespace

std::unique_ptr<json::TJSONValue> WriteMarshalledList(std::string_view className,
                                                      const std::vector<TFDJSONListEntry>& entries) {
  int id = 1;
  const int listId = id++;
  const int objectId = id++;
  auto members = std::make_unique<TJSONArray>();
  members->Reserve(entries.size());
  for (const auto& entry : entries) {
    const int pairId = id++;
    auto pairFields = std::make_unique<TJSONObject>();
    // Name and value are marshalled in separate statements because both advance id; as arguments
    // of one call their order would be unspecified, and with it the ids.
    pairFields->AddPair("FJsonString", MarshalledString(entry.Name, id));
    pairFields->AddPair("FJsonValue", MarshalledString(entry.Text, id));
    pairFields->AddPair("FOwned", std::make_unique<json::TJSONTrue>());
    members->Add(Marshalled("System.JSON.TJSONPair", pairId, std::move(pairFields)));
  }
  auto objectFields = std::make_unique<TJSONObject>();
  objectFields->AddPair("FMembers", std::move(members));
  objectFields->AddPair("FOwned", std::make_unique<json::TJSONTrue>());
  auto listFields = std::make_unique<TJSONObject>();
  listFields->AddPair("FDataSets", Marshalled("System.JSON.TJSONObject", objectId, std::move(objectFields)));
  return Marshalled("Data.FireDACJSONReflect." + std::string(className), listId, std::move(listFields));
}

namespace {

// {"type":...,"id":N,"fields": ... the caller writes the fields and the closing brace.
void OpenMarshalled(std::string& out, std::string_view type, int id) {
  out.append("{\"type\":");
  json::AppendJSONString(out, type);
  out.append(",\"id\":");
  out.append(std::to_string(id));
  out.append(",\"fields\":");
}

// MarshalledString's text; `text` appends the escaped text and returns its UTF-16 length.
void AppendMarshalledString(std::string& out, int& id, const std::function<std::size_t(std::string&)>& text) {
  const int stringId = id++;
  const int builderId = id++;
  OpenMarshalled(out, "System.JSON.TJSONString", stringId);
  out.append("{\"FStrBuffer\":");
  OpenMarshalled(out, "System.SysUtils.TStringBuilder", builderId);
  out.append("{\"FData\":\"");
  // The length is known only once the text has been appended, so FLength has to follow FData. The
  // quotes around the text are written here, so the callback appends only the escaped characters.
  const std::size_t length = text(out);
  out.append("\",\"FLength\":");
  out.append(std::to_string(length));
  out.append(",\"FMaxCapacity\":2147483647}},\"FOwned\":true}}");
}

}  // namespace

void AppendMarshalledList(std::string& out, std::string_view className, const std::vector<std::string>& names,
                          const std::function<std::size_t(std::size_t, std::string&)>& writeText) {
  int id = 1;
  OpenMarshalled(out, "Data.FireDACJSONReflect." + std::string(className), id++);
  out.append("{\"FDataSets\":");
  OpenMarshalled(out, "System.JSON.TJSONObject", id++);
  out.append("{\"FMembers\":[");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(',');
    OpenMarshalled(out, "System.JSON.TJSONPair", id++);
    out.append("{\"FJsonString\":");
    AppendMarshalledString(out, id, [&](std::string& text) {
      json::AppendJSONStringPiece(text, names[i]);
      return text::ToUtf16(names[i]).size();
    });
    out.append(",\"FJsonValue\":");
    AppendMarshalledString(out, id, [&](std::string& text) { return writeText(i, text); });
    out.append(",\"FOwned\":true}}");
  }
  // After the array, the four braces close the inner object's fields, that object, the list's
  // fields and the list.
  out.append("],\"FOwned\":true}}}}");
}

std::vector<TFDJSONListEntry> ReadMarshalledList(const json::TJSONValue& value) {
  std::vector<TFDJSONListEntry> entries;
  for (const auto& view : ReadMarshalledListViews(value))
    entries.push_back({std::string(view.Name), std::string(view.Text)});
  return entries;
}

std::vector<TFDJSONListEntryView> ReadMarshalledListViews(const json::TJSONValue& value) {
  const TJSONValue* list = &value;
  // The wrapper is removed only when "_parameters" is the object's sole member; with a second
  // member beside it, the object itself is taken as the list.
  if (const auto* object = value.TryAs<TJSONObject>();
      object && object->Count() == 1 && object->Pairs(0).Name() == "_parameters") {
    const auto* parameters = object->Pairs(0).JsonValue().TryAs<TJSONArray>();
    if (!parameters || parameters->Count() != 1) Unreadable("\"_parameters\" must hold the list alone");
    list = &parameters->Items(0);
  }
  const auto* fields = FieldsOf(*list);
  if (!fields) Unreadable("no marshalled object with \"fields\"");
  const auto* dataSets = fields->GetValue("FDataSets");
  if (!dataSets) Unreadable("no \"FDataSets\"");

  std::vector<TFDJSONListEntryView> entries;
  // An entry that happens to be called "fields" does not confuse the two forms: in
  // {"fields":"QUJD"} the value is a string, so FieldsOf gives null and the object is read as
  // plain pairs.
  if (const auto* objectFields = FieldsOf(*dataSets)) {
    const auto* members = objectFields->GetValue("FMembers");
    const auto* array = members ? members->TryAs<TJSONArray>() : nullptr;
    if (!array) Unreadable("\"FDataSets\" without an \"FMembers\" array");
    for (const auto& member : *array) {
      const auto* pair = FieldsOf(member);
      if (!pair) Unreadable("a member that is no marshalled pair");
      const auto* name = pair->GetValue("FJsonString");
      const auto* nameText = name ? StringOf(*name) : nullptr;
      if (!nameText) Unreadable("a pair without a name");
      const auto* text = pair->GetValue("FJsonValue");
      const auto* textString = text ? StringOf(*text) : nullptr;
      // A missing name refuses the whole list, but a missing or unreadable value drops just this
      // entry, so the result can be shorter than the array.
      if (!textString) continue;  // not a string: skipped
      entries.push_back({nameText->Str(), textString->Str()});
    }
    return entries;
  }
  const auto* plain = dataSets->TryAs<TJSONObject>();
  if (!plain) Unreadable("\"FDataSets\" is neither a marshalled nor a plain JSON object");
  for (const auto& pair : *plain)
    if (const auto* text = pair.JsonValue().TryAs<TJSONString>()) entries.push_back({pair.Name(), text->Str()});
  return entries;
}

}  // namespace corvalis::db
