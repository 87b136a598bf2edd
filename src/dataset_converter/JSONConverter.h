#pragma once
// TJSONConverter: JSON into dataset records (the reader).
//
// For each field the member named by the lower-cased FieldName (exact match, first pair) is
// applied; fields without a member keep their value. By field type, JSON null clears the field
// (except ftDataSet); otherwise:
//   ftString/ftMemo/ftWideString/ftWideMemo <- the value's text
//   ftSmallint/ftInteger/ftShortint, ftLargeint <- the text as a decimal integer (0 when it
//     is none)
//   ftBoolean <- the JSON boolean conversion; no boolean keeps the value, without error
//   ftFloat/ftBCD/ftFMTBcd, ftSingle <- a JSON number; ftCurrency <- a JSON number x 10000
//     rounded halves to even
//   ftDate/ftTime/ftTimeStamp/ftDateTime <- ParseJSONDate/ParseJSONTime/ParseJSONDateTime
//   ftBlob/ftGraphic/ftStream <- an array of integers 0..255
//   ftDataSet <- by the Origin hint: JSONObject an object edited into the nested current
//     record; JSONArray an array that replaces all nested records; otherwise nothing.
// Any failure while a member is applied becomes EDataSetConverterException
// "Valor [<value text>] inválido para o campo [<member name>]"; the record then stays in its
// edit or insert state. Errors of RecNo, Edit, Append and Post, and EInvalidCast for an array
// element that is no object, pass unchanged.
#include <memory>

#include "dataset_converter/ConverterInterfaces.h"
#include "platform/json/FormatSettings.h"

namespace corvalis::dataset_converter {

class TJSONConverter final : public IJSONConverter, public std::enable_shared_from_this<TJSONConverter> {
public:
  TJSONConverter();
  explicit TJSONConverter(json::TFormatSettings settings);
  ~TJSONConverter() override;

  static std::shared_ptr<IJSONConverter> New();
  static std::shared_ptr<IJSONConverter> New(json::TFormatSettings settings);

  using IJSONConverter::Attach;
  std::shared_ptr<IJSONConverter> Attach(json::TJSONObject* jsonObject) override;
  std::shared_ptr<IJSONConverter> Attach(json::TJSONObject* jsonObject, bool owned) override;
  std::shared_ptr<IJSONConverter> Attach(json::TJSONArray* jsonArray) override;
  std::shared_ptr<IJSONConverter> Attach(json::TJSONArray* jsonArray, bool owned) override;
  void ImportAppend(db::TDataSet* dataSet) override;
  void ImportEdit(db::TDataSet* dataSet) override;

  // One record from the object: Edit (editMode) or Append, the members, Post. With
  // recordNumber > 0 and more than one record, record number recordNumber is made current
  // first. Does nothing when jsonObject or dataSet is null.
  void ReadObject(const json::TJSONObject* jsonObject, db::TDataSet* dataSet, bool editMode, int recordNumber) const;
  // One ReadObject per element, the record number counting the elements read while the
  // dataset held records; an element that is an array is read the same way with a count of
  // its own. Does nothing when jsonArray or dataSet is null.
  void ReadArray(const json::TJSONArray* jsonArray, db::TDataSet* dataSet, bool editMode) const;

private:
  void ReleaseValues();
  void ApplyMember(db::TField& field, const json::TJSONValue& value) const;
  void ApplyNested(db::TField& field, const json::TJSONValue& value) const;

  json::TJSONObject* fJSONObject = nullptr;
  json::TJSONArray* fJSONArray = nullptr;
  bool fOwns = false;
  bool fIsRecord = false;
  json::TFormatSettings FSettings;
};

}  // namespace corvalis::dataset_converter
