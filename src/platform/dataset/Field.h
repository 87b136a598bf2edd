#pragma once
// Fields: the typed view of one column of a dataset's active record.
//
// A field reads the record the dataset currently shows (the edit buffer while editing or
// inserting) and writes only while the dataset is in edit or insert state. Readings of a null
// field give the type's empty value ("" / 0 / false / day zero / no bytes). Readings and setters
// convert between kinds where the conversion is exact or conventional (integer <-> float,
// text <-> number, boolean <-> integer 1/0, ...); an impossible conversion, a value out of the
// type's range (ftSmallint, ftShortint, ftByte, ftWord, ftLongWord, currency) or a write to a
// read-only field raises EDatabaseError. Size, precision and scale are metadata only: values are
// neither cut nor rounded to them.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/FieldType.h"
#include "platform/dataset/FieldValue.h"

namespace corvalis::db {

enum TProviderFlag : std::uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = std::uint8_t;

// What a dataset is built from: one definition per field, in order.
struct TFieldDef {
  std::string Name{};
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  int Scale = 0;
  std::string Origin{};
  bool ReadOnly = false;
  TProviderFlags ProviderFlags = pfInUpdate | pfInWhere;
  std::vector<TFieldDef> ChildDefs{};  // the nested dataset's fields (ftDataSet)
};

class TField {
public:
  TField(TDataSet& dataSet, int index, TFieldDef def);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return FDataSet; }
  int Index() const { return FIndex; }
  const TFieldDef& Def() const { return FDef; }
  const std::string& FieldName() const { return FDef.Name; }
  TFieldType DataType() const { return FDef.DataType; }
  TStorageKind StorageKind() const { return FKind; }
  const std::string& Origin() const { return FDef.Origin; }
  void SetOrigin(std::string origin) { FDef.Origin = std::move(origin); }
  int Size() const { return FDef.Size; }
  int Precision() const { return FDef.Precision; }
  int Scale() const { return FDef.Scale; }
  bool ReadOnly() const { return FDef.ReadOnly; }
  void SetReadOnly(bool value) { FDef.ReadOnly = value; }
  TProviderFlags ProviderFlags() const { return FDef.ProviderFlags; }
  void SetProviderFlags(TProviderFlags flags) { FDef.ProviderFlags = flags; }
  bool InUpdate() const { return (FDef.ProviderFlags & pfInUpdate) != 0; }
  bool InWhere() const { return (FDef.ProviderFlags & pfInWhere) != 0; }
  bool InKey() const { return (FDef.ProviderFlags & pfInKey) != 0; }

  // The raw value of the active record (null when there is none).
  const TFieldValue& Value() const;
  bool IsNull() const;
  void Clear();

  // Readings.
  std::string AsString() const;
  std::string AsWideString() const { return AsString(); }
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsFloat() const;
  float AsSingle() const { return static_cast<float>(AsFloat()); }
  TCurrency AsCurrency() const;
  TBcd AsBCD() const;
  TDateTime AsDateTime() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  TBytes AsBytes() const;
  void SaveToStream(std::ostream& stream) const;  // the blob content, byte for byte
  // The nested dataset of the active record (ftDataSet), or nullptr.
  TDataSet* NestedDataSet() const;

  // Setters (edit or insert state only).
  void SetAsString(const std::string& value);
  void SetAsWideString(const std::string& value) { SetAsString(value); }
  void SetAsInteger(std::int32_t value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsSingle(float value) { SetAsFloat(static_cast<double>(value)); }
  void SetAsCurrency(TCurrency value);
  void SetAsBCD(const TBcd& value);
  void SetAsDateTime(TDateTime value);
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  void SetAsBytes(TBytes value);
  // Replaces the content with the stream's bytes from its current position to its end.
  void LoadFromStream(std::istream& stream);
  // Stores any value, converted to the field's storage kind.
  void SetValue(TFieldValue value);

  // The value converted to the storage kind of a field definition (EDatabaseError when it
  // cannot be); what SetValue stores. Also used when rows are loaded directly.
  static TFieldValue ConvertForStorage(const TFieldDef& def, TFieldValue value);
  // True when ConvertForStorage would give `value` back unchanged (a quick check for values
  // that were converted before).
  static bool IsStoredFor(const TFieldDef& def, const TFieldValue& value);

private:
  TDataSet& FDataSet;
  int FIndex;
  TFieldDef FDef;
  TStorageKind FKind;
};

}  // namespace corvalis::db
