#include "dataset_converter/DataSetTextWriter.h"

#include <cmath>
#include <cstdint>

#include "dataset_converter/ConverterUtils.h"
#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/DataSetConverterException.h"
#include "platform/json/JSONWriter.h"
#include "platform/json/NumberText.h"

namespace corvalis::dataset_converter {

using namespace corvalis::db;

namespace {

void AppendInt(std::string& out, std::int64_t value) {
  char buf[json::kMaxNumberText];
  out.append(buf, json::FormatInt64(value, buf));
}

// A non-finite double has no JSON text: null, as the writer puts it for such a number.
void AppendFloat(std::string& out, double value) {
  char buf[json::kMaxNumberText];
  const std::size_t length = json::FormatFloat(value, buf);
  const std::string_view text(buf, length);
  if (std::isfinite(value) || json::IsIntegerText(text)) out.append(text);
  else out.append("null");
}

}  // namespace

TDataSetTextWriter::TDataSetTextWriter(const TDataSet& dataSet)
    : TDataSetTextWriter(dataSet, json::ProcessFormatSettings()) {}

TDataSetTextWriter::TDataSetTextWriter(const TDataSet& dataSet, json::TFormatSettings settings)
    : FSettings(std::move(settings)) {
  FNames.reserve(static_cast<std::size_t>(dataSet.FieldCount()));
  FPrefix.reserve(FNames.capacity());
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    FNames.push_back(MemberName(dataSet.Fields(i).FieldName(), FSettings));
    std::string prefix;
    json::AppendJSONString(prefix, FNames.back());
    prefix.push_back(':');
    FPrefix.push_back(std::move(prefix));
  }
}

void TDataSetTextWriter::AppendRecord(std::string& out, const TDataSet& dataSet) const {
  out.push_back('{');
  bool first = true;
  std::string dropped;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const auto index = static_cast<std::size_t>(i);
    const TField& field = dataSet.Fields(i);
    if (FNames[index].empty()) {
      // No member, but the value is still read: its errors are the converter's errors too.
      dropped.clear();
      AppendValue(dropped, field, FNames[index]);
      continue;
    }
    const std::size_t start = out.size();
    if (!first) out.push_back(',');
    out.append(FPrefix[index]);
    if (AppendValue(out, field, FNames[index])) first = false;
    else out.resize(start);
  }
  out.push_back('}');
}

void TDataSetTextWriter::AppendAllRecords(std::string& out, TDataSet& dataSet) const {
  if (dataSet.IsEmpty()) {
    out.append("null");
    return;
  }
  out.push_back('[');
  bool first = true;
  ForEachRecord(dataSet, [&] {
    if (!first) out.push_back(',');
    first = false;
    AppendRecord(out, dataSet);
  });
  out.push_back(']');
}

bool TDataSetTextWriter::AppendValue(std::string& out, const TField& field, const std::string& name) const {
  switch (field.DataType()) {
    case ftString:
    case ftMemo:
    case ftWideString:
    case ftWideMemo:
      if (const auto* text = std::get_if<std::string>(&field.Value())) json::AppendJSONString(out, *text);
      else json::AppendJSONString(out, field.AsWideString());
      return true;
    case ftSmallint:
    case ftInteger:
    case ftShortint: AppendInt(out, field.AsInteger()); return true;
    case ftLargeint: AppendInt(out, field.AsLargeInt()); return true;
    case ftFloat:
    case ftSingle: AppendFloat(out, field.AsFloat()); return true;
    case ftBoolean:
      if (BooleanFieldHint(field) == TBooleanHint::Integer) AppendInt(out, field.AsInteger());
      else out.append(field.AsBoolean() ? "true" : "false");
      return true;
    case ftCurrency:
      if (field.IsNull()) out.append("null");
      else json::AppendJSONString(out, FormatCurrency(field.AsCurrency(), FSettings.DecimalSeparator));
      return true;
    case ftBCD:
    case ftFMTBcd:
      if (field.IsNull()) out.append("null");
      else AppendFloat(out, field.AsBCD().ToDouble());
      return true;
    case ftDate:
      if (field.IsNull()) out.append("null");
      else json::AppendJSONString(out, FormatJSONDate(field.AsDateTime()));
      return true;
    case ftDateTime:
      if (field.IsNull()) {
        out.append("null");
      } else {
        char text[19];
        out.push_back('"');
        out.append(FormatJSONDateTime(field.AsDateTime(), text));  // digits, '-', ' ' and ':' only
        out.push_back('"');
      }
      return true;
    case ftTime:
    case ftTimeStamp:
      if (field.IsNull()) out.append("null");
      else json::AppendJSONString(out, FormatTime(field.AsSQLTimeStamp().ToDateTime(), FSettings.TimeSeparator));
      return true;
    case ftBlob:
    case ftGraphic:
    case ftStream: {
      out.push_back('[');
      if (!field.IsNull()) {
        const TBytes bytes = field.AsBytes();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) out.push_back(',');
          AppendInt(out, bytes[i]);
        }
      }
      out.push_back(']');
      return true;
    }
    case ftDataSet: {
      // Rare and small: the converter builds the nested value.
      const TDataSetConverter converter(FSettings);
      std::unique_ptr<json::TJSONValue> nested;
      switch (NestedFieldHint(field)) {
        case TNestedHint::JSONObject: nested = converter.WriteRecord(field.NestedDataSet()); break;
        case TNestedHint::JSONArray: nested = converter.WriteAllRecords(field.NestedDataSet()); break;
        case TNestedHint::Unknown: break;
      }
      if (!nested) return false;
      json::AppendJSON(out, *nested);
      return true;
    }
    default: throw EDataSetConverterException("Cannot find type for field \"" + name + "\"");
  }
}

}  // namespace corvalis::dataset_converter
