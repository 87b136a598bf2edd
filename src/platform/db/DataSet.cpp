/*
 * Builds a dataset's field objects from definitions and finds them by name. The dataset owns them,
 * so a pointer from FindField is valid until SetFields rebuilds the list.
 */
#include "platform/db/DataSet.h"

namespace corvalis::db {

namespace {
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded ('A' is 65, 'a' is 97); other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

TField* TDataSet::FindField(std::string_view name) const {
  // With duplicate names the field defined first wins.
  for (const auto& field : FFields)
    if (EqualsNoCase(field->FieldName(), name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  if (TField* field = FindField(name)) return *field;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

void TDataSet::SetFields(const std::vector<TFieldDef>& defs) {
  FFields.clear();
  FFields.reserve(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i)
    FFields.push_back(std::make_unique<TField>(*this, static_cast<int>(i), defs[i]));
}

void TDataSet::AddField(const TFieldDef& def) {
  // The current field count becomes the new field's index, so fields must be added in definition
  // order.
  FFields.push_back(std::make_unique<TField>(*this, static_cast<int>(FFields.size()), def));
}

}  // namespace corvalis::db
