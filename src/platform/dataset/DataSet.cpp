/*
 * Keeps a dataset's ordered field list and finds fields by name with a linear search in which the
 * first match wins.
 */
#include "platform/dataset/DataSet.h"
#include "platform/text/AsciiText.h"

namespace corvalis::db {

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& field : FFields)
    if (text::SameTextAscii(field->FieldName(), name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  if (TField* field = FindField(name)) return *field;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

void TDataSet::SetFields(const std::vector<TFieldDef>& defs) {
  // Destroys the old fields, so pointers and references handed out earlier must not be used
  // afterwards.
  FFields.clear();
  FFields.reserve(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i)
    FFields.push_back(std::make_unique<TField>(*this, static_cast<int>(i), defs[i]));
}

void TDataSet::AddField(const TFieldDef& def) {
  // The list's size before the push is the new field's index.
  FFields.push_back(std::make_unique<TField>(*this, static_cast<int>(FFields.size()), def));
}

}  // namespace corvalis::db
