/*
 * Turns the records of a dataset into JSON objects and arrays. Both exports first check that a
 * dataset is bound, then pass it to WriteRecord or WriteAllRecords; these make the member names
 * once, and WriteFields pairs each name with what FieldValue makes of the field. A dataset field
 * leads FieldValue back into the same two methods with the nested dataset as argument, so the
 * bound one is not touched. Attach must come before an export.
 */
#include "dataset_converter/DataSetConverter.h"

#include <cstdint>

#include "dataset_converter/ConverterUtils.h"
#include "dataset_converter/DataSetConverterException.h"

namespace corvalis::dataset_converter {

using namespace corvalis::db;
using namespace corvalis::json;

TDataSetConverter::TDataSetConverter() : FSettings(ProcessFormatSettings()) {}

TDataSetConverter::TDataSetConverter(TFormatSettings settings) : FSettings(std::move(settings)) {}

TDataSetConverter::~TDataSetConverter() { ReleaseDataSet(); }

std::shared_ptr<IDataSetConverter> TDataSetConverter::New() { return std::make_shared<TDataSetConverter>(); }

std::shared_ptr<IDataSetConverter> TDataSetConverter::New(TFormatSettings settings) {
  return std::make_shared<TDataSetConverter>(std::move(settings));
}

// Deletes the dataset only under fOwns and leaves the pointer null, so a second call, or the
// destructor after it, does nothing.
void TDataSetConverter::ReleaseDataSet() {
  if (fOwns && fDataSet != nullptr) delete fDataSet;
  fDataSet = nullptr;
}

std::shared_ptr<IDataSetConverter> TDataSetConverter::Attach(TDataSet* dataSet) { return Attach(dataSet, false); }

// The new owned flag replaces the old one even for the same dataset: attaching it again with false
// hands the duty of deleting it back to the caller. The converter must already be held by a
// shared_ptr, as New gives it, because shared_from_this throws std::bad_weak_ptr otherwise.
std::shared_ptr<IDataSetConverter> TDataSetConverter::Attach(TDataSet* dataSet, bool owned) {
  if (dataSet != fDataSet) ReleaseDataSet();  // re-binding the same dataset must not free it
  fDataSet = dataSet;
  fOwns = owned;
  return shared_from_this();
}

TDataSet* TDataSetConverter::RequireDataSet() const {
  if (fDataSet == nullptr) throw EDataSetConverterException("DataSet Uninformed.");
  return fDataSet;
}

std::unique_ptr<TJSONObject> TDataSetConverter::ExportCurrentRecord() { return WriteRecord(RequireDataSet()); }

std::unique_ptr<TJSONArray> TDataSetConverter::ExportAllRecords() { return WriteAllRecords(RequireDataSet()); }

// Entry i belongs to field i, the index WriteFields looks names up by, so the field list must stay
// the same between the two.
std::vector<std::string> TDataSetConverter::MemberNames(const TDataSet& dataSet) const {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(dataSet.FieldCount()));
  for (int i = 0; i < dataSet.FieldCount(); ++i) names.push_back(MemberName(dataSet.Fields(i).FieldName(), FSettings));
  return names;
}

std::unique_ptr<TJSONObject> TDataSetConverter::WriteRecord(TDataSet* dataSet) const {
  if (dataSet == nullptr || dataSet->IsEmpty()) return nullptr;
  return WriteFields(*dataSet, MemberNames(*dataSet));
}

std::unique_ptr<TJSONArray> TDataSetConverter::WriteAllRecords(TDataSet* dataSet) const {
  if (dataSet == nullptr || dataSet->IsEmpty()) return nullptr;
  auto array = std::make_unique<TJSONArray>();
  array->Reserve(static_cast<std::size_t>(dataSet->RecordCount()));
  // Field names cannot change during the walk, so they are lower-cased once.
  const std::vector<std::string> names = MemberNames(*dataSet);
  // The walk moves the cursor and ForEachRecord puts it back. When a field throws, the array is
  // destroyed together with its finished records, so the caller gets no partial list.
  ForEachRecord(*dataSet, [&] { array->Add(WriteFields(*dataSet, names)); });
  return array;
}

std::unique_ptr<TJSONObject> TDataSetConverter::WriteFields(TDataSet& dataSet,
                                                            const std::vector<std::string>& names) const {
  auto object = std::make_unique<TJSONObject>();
  object->Reserve(names.size());
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    // A nullptr from FieldValue stands for a field without a member, as with an empty nested
    // dataset.
    object->AddPair(name, FieldValue(dataSet.Fields(i), name));
  }
  return object;
}

std::unique_ptr<TJSONValue> TDataSetConverter::FieldValue(const TField& field, const std::string& name) const {
  switch (field.DataType()) {
    case ftString:
    case ftMemo:
    case ftWideString:
    case ftWideMemo:
      // A stored string is read in place; other contents, null included, go through AsWideString.
      if (const auto* text = std::get_if<std::string>(&field.Value())) return std::make_unique<TJSONString>(*text);
      return std::make_unique<TJSONString>(field.AsWideString());
    case ftSmallint:
    case ftInteger:
    case ftShortint: return std::make_unique<TJSONNumber>(field.AsInteger());
    case ftLargeint: return std::make_unique<TJSONNumber>(field.AsLargeInt());
    case ftFloat:
    case ftSingle: return std::make_unique<TJSONNumber>(field.AsFloat());
    case ftBoolean:
      if (BooleanFieldHint(field) == TBooleanHint::Integer) return std::make_unique<TJSONNumber>(field.AsInteger());
      return BooleanToJSONValue(field.AsBoolean());
    case ftCurrency:
      // The null test comes before the conversion here and in the decimal, date and time cases
      // below, so that a null shows as JSON null and not as a formatted zero.
      if (field.IsNull()) return std::make_unique<TJSONNull>();
      return std::make_unique<TJSONString>(FormatCurrency(field.AsCurrency(), FSettings.DecimalSeparator));
    case ftBCD:
    case ftFMTBcd:
      if (field.IsNull()) return std::make_unique<TJSONNull>();
      // Going through a double keeps about 15 significant digits: 12345678901234567890 becomes
      // 12345678901234567168.
      return std::make_unique<TJSONNumber>(field.AsBCD().ToDouble());
    case ftDate:
      if (field.IsNull()) return std::make_unique<TJSONNull>();
      return std::make_unique<TJSONString>(FormatJSONDate(field.AsDateTime()));
    case ftDateTime: {
      if (field.IsNull()) return std::make_unique<TJSONNull>();
      // Holds exactly the 19 characters of yyyy-mm-dd hh:nn:ss with no terminating zero, so the
      // text must be used through the returned view and its length.
      char text[19];
      return std::make_unique<TJSONString>(FormatJSONDateTime(field.AsDateTime(), text));
    }
    case ftTime:
    case ftTimeStamp:
      if (field.IsNull()) return std::make_unique<TJSONNull>();
      return std::make_unique<TJSONString>(FormatTime(field.AsSQLTimeStamp().ToDateTime(), FSettings.TimeSeparator));
    case ftBlob:
    case ftGraphic:
    case ftStream: {
      auto array = std::make_unique<TJSONArray>();
      if (field.IsNull()) return array;
      const TBytes bytes = field.AsBytes();
      array->Reserve(bytes.size());
      for (const std::uint8_t byte : bytes) array->Add(std::make_unique<TJSONNumber>(static_cast<std::int32_t>(byte)));
      return array;
    }
    case ftDataSet:
      switch (NestedFieldHint(field)) {
        case TNestedHint::JSONObject: return WriteRecord(field.NestedDataSet());
        case TNestedHint::JSONArray: return WriteAllRecords(field.NestedDataSet());
        case TNestedHint::Unknown: return nullptr;
      }
      return nullptr;
    default: throw EDataSetConverterException("Cannot find type for field \"" + name + "\"");
  }
}

}  // namespace corvalis::dataset_converter
