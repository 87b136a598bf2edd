#pragma once
// Datasets as binary storage content, and back.
//
// A field is stored with the data type that matches its declared type exactly (the desktop
// client refuses a column whose stream type differs from its persistent field's): ftString ->
// dtAnsiString (Windows-1252, "?" for what it cannot hold), ftWideString -> dtWideString,
// ftInteger -> dtInt32, ftLargeint -> dtInt64, ftSmallint -> dtInt16, ftFloat -> dtDouble,
// ftCurrency -> dtCurrency, ftBCD -> dtBCD, ftFMTBcd -> dtFmtBCD, ftDateTime -> dtDateTime,
// ftDate -> dtDate, ftTime -> dtTime, ftTimeStamp -> dtDateTimeStamp, ftBoolean -> dtBoolean,
// ftMemo -> dtMemo, ftWideMemo -> dtWideMemo, ftBlob -> dtBlob, ftBytes/ftVarBytes ->
// dtByteString, ftGuid -> dtGUID, and the other integer and float types to theirs. Size,
// precision and scale, read-only and provider flags travel as the column's metadata.
#include <string>
#include <vector>

#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/FDStorage.h"
#include "platform/dataset/MemTable.h"

namespace corvalis::db {

// EFDStorageError for a field type that has no stream data type.
TFDDataType FDDataTypeOf(const TFieldDef& def);
TFDStorageColumn FDColumnOf(const TFieldDef& def, int index);
// The field definition a stream column stands for (type, size, precision, scale, read-only,
// provider flags, origin).
TFieldDef FieldDefOf(const TFDStorageColumn& column);
std::vector<TFieldDef> FieldDefsOf(const TFDStorageTable& table);

// The dataset's records, all unchanged, as a stream with one table: the dataset list form.
// Moves the dataset's cursor through its records and back to where it was.
TFDStorage FDStorageOfDataSet(TDataSet& dataSet, const std::string& tableName);
// Its pieces, for writing the rows as they come (TFDBinaryTableWriter): the content without
// rows, and the current record as the row with the given id (`scratch` is reused between rows).
TFDStorage FDStorageHeadOfDataSet(const TDataSet& dataSet, const std::string& tableName);
TFDStorageRow FDRowOfRecord(const TFDStorageTable& table, const TDataSet& dataSet, std::uint32_t rowID,
                            TRecordValues& scratch);
// Texts converted to their stored form, kept between values so that their room is reused.
struct TFDTextScratch {
  std::string Bytes{};
  std::u16string Units{};
};
// A record's values (in field order, as the dataset's current record holds them) written as
// the writer's next row, with the given id: the bytes writer.AddRow(FDRowOfRecord(...)) writes
// for that record, without the row in between. The writer's table is FDStorageHeadOfDataSet's
// for the record's dataset.
void WriteFDRecord(TFDBinaryTableWriter& writer, const TRecordValues& record, std::uint32_t rowID,
                   TFDTextScratch& scratch);

// The table's change log (inserted, modified, deleted rows in journal order, with the journal):
// the delta list form.
TFDStorage FDDeltaOfMemTable(const TMemTable& table, const std::string& tableName);

// Adds the stored rows to target (open, in browse state) with their row states, under the
// target's own field definitions: stored columns are matched to fields by name without regard
// to ASCII case, values converted to the fields' types; stored columns the target lacks are
// ignored, fields the stream lacks stay null. EFDStorageError or EDatabaseError when a value
// cannot be converted or a row lacks the version its state needs.
void LoadFDStorageTable(const TFDStorageTable& stored, TMemTable& target);

// Every table's rows, as LoadFDStorageTable does, with the target's change log in the order of
// the stream's updates journal: journaled rows first, in journal order (an entry names its
// row by table id and row id; with one table, by row id alone), then the rest in stream order.
// Each stored row's values are let go once the row is loaded, so the delta is not held twice.
void LoadFDStorageDelta(TFDStorage&& stored, TMemTable& target);

}  // namespace corvalis::db
