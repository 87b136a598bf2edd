/*
 * Writes JSON objects and arrays into the records of a dataset. Attach binds one object or one
 * array and drops what was bound before; ImportAppend then adds records, while ImportEdit runs the
 * same path with fIsRecord set so that existing records are changed. ReadArray walks the elements
 * and hands each object to ReadObject, which opens a record, lets ApplyMember convert the members
 * by field type, and posts it. Nested dataset fields come back to these two readers through
 * ApplyNested.
 */
#include "dataset_converter/JSONConverter.h"

#include <limits>

#include "dataset_converter/ConverterUtils.h"
#include "dataset_converter/DataSetConverterException.h"
#include "platform/json/NumberText.h"

namespace corvalis::dataset_converter {

using namespace corvalis::db;
using namespace corvalis::json;

TJSONConverter::TJSONConverter() : FSettings(ProcessFormatSettings()) {}

TJSONConverter::TJSONConverter(TFormatSettings settings) : FSettings(std::move(settings)) {}

TJSONConverter::~TJSONConverter() { ReleaseValues(); }

std::shared_ptr<IJSONConverter> TJSONConverter::New() { return std::make_shared<TJSONConverter>(); }

std::shared_ptr<IJSONConverter> TJSONConverter::New(TFormatSettings settings) {
  return std::make_shared<TJSONConverter>(std::move(settings));
}

// Attach leaves at most one of the two pointers set, so the single fOwns flag serves both;
// deleting the null one does nothing.
void TJSONConverter::ReleaseValues() {
  if (fOwns) {
    delete fJSONObject;
    delete fJSONArray;
  }
  fJSONObject = nullptr;
  fJSONArray = nullptr;
}

std::shared_ptr<IJSONConverter> TJSONConverter::Attach(TJSONObject* jsonObject) { return Attach(jsonObject, false); }

std::shared_ptr<IJSONConverter> TJSONConverter::Attach(TJSONObject* jsonObject, bool owned) {
  if (jsonObject != nullptr && jsonObject == fJSONObject) fJSONObject = nullptr;  // re-binding must not free it
  ReleaseValues();
  fJSONObject = jsonObject;
  fOwns = owned;
  return shared_from_this();
}

std::shared_ptr<IJSONConverter> TJSONConverter::Attach(TJSONArray* jsonArray) { return Attach(jsonArray, false); }

std::shared_ptr<IJSONConverter> TJSONConverter::Attach(TJSONArray* jsonArray, bool owned) {
  if (jsonArray != nullptr && jsonArray == fJSONArray) fJSONArray = nullptr;
  ReleaseValues();
  fJSONArray = jsonArray;
  fOwns = owned;
  return shared_from_this();
}

void TJSONConverter::ImportAppend(TDataSet* dataSet) {
  if (fJSONObject != nullptr) ReadObject(fJSONObject, dataSet, fIsRecord, 0);
  else if (fJSONArray != nullptr) ReadArray(fJSONArray, dataSet, fIsRecord);
  else throw EDataSetConverterException("JSON Value Uninformed.");
}

void TJSONConverter::ImportEdit(TDataSet* dataSet) {
  // The flag goes back to false in a destructor, so an import that throws cannot leave the
  // converter in edit mode for the next ImportAppend.
  struct TResetFlag {
    bool& Flag;
    ~TResetFlag() { Flag = false; }
  } reset{fIsRecord};
  fIsRecord = true;
  ImportAppend(dataSet);
}

// A recordNumber of 0 leaves the cursor where it is, as for a bound single object or a nested one;
// ReadArray passes 1-based positions. An exception from a member leaves the method before Post.
void TJSONConverter::ReadObject(const TJSONObject* jsonObject, TDataSet* dataSet, bool editMode,
                                int recordNumber) const {
  if (jsonObject == nullptr || dataSet == nullptr) return;
  if (recordNumber > 0 && dataSet->RecordCount() > 1) dataSet->SetRecNo(recordNumber);
  if (editMode) dataSet->Edit();
  else dataSet->Append();
  for (int i = 0; i < dataSet->FieldCount(); ++i) {
    TField& field = dataSet->Fields(i);
    const std::string name = MemberName(field.FieldName(), FSettings);
    const TJSONValue* value = jsonObject->GetValue(name);
    // An absent member leaves the field as it is, while a member holding null clears it for the
    // types in ClearedByNull.
    if (value == nullptr) continue;
    try {
      ApplyMember(field, *value);
    } catch (const std::exception&) {
      // Replaces the conversion's own error with one naming the value and the field. An error
      // inside a nested dataset is wrapped again at each level, so the caller sees the outermost
      // field's name.
      throw EDataSetConverterException("Valor [" + value->Value(FSettings) + "] inválido para o campo [" + name + "]");
    }
  }
  dataSet->Post();
}

void TJSONConverter::ReadArray(const TJSONArray* jsonArray, TDataSet* dataSet, bool editMode) const {
  if (jsonArray == nullptr || dataSet == nullptr) return;
  int counter = 0;
  for (const TJSONValue& element : *jsonArray) {
    // Counting starts once the dataset holds a record. Editing three records with two elements
    // gives 1 and 2, so records 1 and 2 change; appending to an empty dataset gives 0 for the
    // first element and 1 for the second.
    if (!dataSet->IsEmpty()) ++counter;
    if (const auto* inner = element.TryAs<TJSONArray>()) ReadArray(inner, dataSet, editMode);
    else ReadObject(&element.As<TJSONObject>(), dataSet, editMode, counter);
  }
}

namespace {

// The types a JSON null clears; any other type fails on null below, as on any other value.
bool ClearedByNull(TFieldType type) {
  switch (type) {
    case ftString:
    case ftMemo:
    case ftWideString:
    case ftWideMemo:
    case ftSmallint:
    case ftInteger:
    case ftShortint:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftBCD:
    case ftFMTBcd:
    case ftSingle:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftTimeStamp:
    case ftDateTime:
    case ftBlob:
    case ftGraphic:
    case ftStream: return true;
    default: return false;
  }
}

// A 32-bit integer from the value's text; 0 when it is not one or does not fit.
void ApplyInteger(TField& field, const std::string& text) {
  const auto number = TextToInt64(text);
  // The range is checked on the 64-bit number before narrowing: 3000000000 parses but exceeds
  // 2147483647, so 0 is stored and not a wrapped value.
  const bool fits = number && *number >= std::numeric_limits<std::int32_t>::min() &&
                    *number <= std::numeric_limits<std::int32_t>::max();
  field.SetAsInteger(fits ? static_cast<std::int32_t>(*number) : 0);
}

void ApplyCurrency(TField& field, const TJSONValue& value) {
  const auto currency = TCurrency::FromDouble(value.As<TJSONNumber>().AsDouble());
  if (!currency) throw EDataSetConverterException("Currency value out of range");
  field.SetAsCurrency(*currency);
}

// An array of byte numbers (integers 0..255).
void ApplyBytes(TField& field, const TJSONValue& value) {
  const auto& array = value.As<TJSONArray>();
  TBytes bytes;
  bytes.reserve(array.Count());
  for (const TJSONValue& element : array) {
    const auto& number = element.As<TJSONNumber>();
    const auto byte = number.IsInteger() ? TextToInt64(number.Text()) : std::nullopt;
    // 255 is accepted, 256 or -1 throws. The field is set after the loop, so one bad element
    // leaves its old bytes in place.
    if (!byte || *byte < 0 || *byte > 255) throw EDataSetConverterException("Invalid byte value");
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  field.SetAsBytes(std::move(bytes));
}

}  // namespace

void TJSONConverter::ApplyMember(TField& field, const TJSONValue& value) const {
  const TFieldType type = field.DataType();
  // Null is handled before the conversions, since the integer cases below would store 0 instead of
  // clearing the field.
  if (type != ftDataSet && value.IsNull() && ClearedByNull(type)) return field.Clear();
  switch (type) {
    case ftString:
    case ftMemo:
    case ftWideString:
    case ftWideMemo: return field.SetAsWideString(value.Value(FSettings));
    case ftSmallint:
    case ftInteger:
    case ftShortint: return ApplyInteger(field, value.Value(FSettings));
    case ftLargeint: return field.SetAsLargeInt(TextToInt64(value.Value(FSettings)).value_or(0));
    case ftBoolean:
      // A value that cannot be read as a boolean leaves the field unchanged and raises no error.
      if (const auto flag = value.TryAsBoolean(FSettings)) field.SetAsBoolean(*flag);
      return;
    case ftFloat:
    case ftBCD:
    case ftFMTBcd: return field.SetAsFloat(value.As<TJSONNumber>().AsDouble());
    case ftSingle: return field.SetAsSingle(static_cast<float>(value.As<TJSONNumber>().AsDouble()));
    case ftCurrency: return ApplyCurrency(field, value);
    // Only the first ten characters count: 2024-03-05 10:20:30 is stored as midnight of
    // 2024-03-05.
    case ftDate: return field.SetAsDateTime(ParseJSONDate(value.Value(FSettings)));
    case ftTime:
    // The pieces are read at fixed positions, so the separator itself does not matter: 08.15.30
    // reads like 08:15:30.
    case ftTimeStamp: return field.SetAsDateTime(ParseJSONTime(value.Value(FSettings)));
    case ftDateTime: return field.SetAsDateTime(ParseJSONDateTime(value.Value(FSettings)));
    case ftBlob:
    case ftGraphic:
    case ftStream: return ApplyBytes(field, value);
    case ftDataSet: return ApplyNested(field, value);
    default: throw EDataSetConverterException("Cannot find type for field \"" + field.FieldName() + "\"");
  }
}

// A nested dataset: an object edits its current record, an array replaces its records.
void TJSONConverter::ApplyNested(TField& field, const TJSONValue& value) const {
  switch (NestedFieldHint(field)) {
    case TNestedHint::JSONObject: ReadObject(&value.As<TJSONObject>(), field.NestedDataSet(), true, 0); return;
    case TNestedHint::JSONArray: {
      const auto& array = value.As<TJSONArray>();
      if (TDataSet* nested = field.NestedDataSet()) {
        // The loop relies on Delete leaving the cursor on the following record, so it has no Next.
        // With the old records gone, the array's elements become the whole content, and an empty
        // array leaves the nested dataset empty.
        nested->First();
        while (!nested->Eof()) nested->Delete();
      }
      ReadArray(&array, field.NestedDataSet(), false);
      return;
    }
    case TNestedHint::Unknown: return;
  }
}

}  // namespace corvalis::dataset_converter
