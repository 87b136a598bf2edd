#include "services/CorvalisWS.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/storage/FDStorageDataSet.h"
#include "services/FiscalDataState.h"
#include "platform/db/TableAdapter.h"
#include "platform/text/Utf8.h"
#include "platform/storage/FDJSONStream.h"

namespace corvalis::services {

namespace {

using db::TFieldDef;

constexpr const char* kMenuName = "tMenuDesenv";
constexpr const char* kUpdateTable = "corvalis.menu_desenv";

// A menu column as the query declares it: read-only, its own name as its origin, no provider flags.
TFieldDef MenuColumn(TFieldDef def) {
  def.Origin = def.Name;
  def.ReadOnly = true;
  def.ProviderFlags = 0;
  return def;
}
TFieldDef Str(const char* name, int size) { return MenuColumn({.Name = name, .DataType = db::ftString, .Size = size}); }
TFieldDef FmtBcd(const char* name) {
  return MenuColumn({.Name = name, .DataType = db::ftFMTBcd, .Precision = 38, .Scale = 38});
}
TFieldDef Bcd(const char* name) {
  return MenuColumn({.Name = name, .DataType = db::ftBCD, .Precision = 1, .Scale = 0});
}
TFieldDef Stamp(const char* name) { return MenuColumn({.Name = name, .DataType = db::ftDateTime}); }
TFieldDef Writable(TFieldDef def, db::TProviderFlags flags) {
  def.ReadOnly = false;
  def.ProviderFlags = flags;
  return def;
}

}  // namespace

const std::vector<db::TFieldDef>& TCorvalisWS::MenuFields() {
  static const std::vector<TFieldDef> fields = {
      Writable(FmtBcd("CODIGO"), db::pfInWhere | db::pfInKey),
      Str("DESCRICAO", 50),
      FmtBcd("PAI"),
      FmtBcd("TIPO"),
      Str("DLL", 40),
      Str("COMANDO", 50),
      FmtBcd("ORDEM"),
      Str("FORM", 75),
      Str("UNIT", 75),
      Str("CODIGO_OPCAO", 10),
      Str("MODULO", 30),
      Str("VERSAO_INICIAL", 30),
      Bcd("FIREDAC"),
      Str("BASE_UNIT", 30),
      Str("CATEGORIA", 10),
      Str("PROCESSO", 30),
      Bcd("QUARENTENA"),
      Stamp("DATA_QUARENTENA"),
      Bcd("D7"),
      Bcd("OBSOLETO"),
      Stamp("DATA_CRIACAO"),
      Stamp("DATA_OBSOLETO"),
      Writable(Bcd("MIG_XE102_CHECK"), db::pfInUpdate),
      Writable(Str("MIG_XE102_OBS", 80), db::pfInUpdate),
      Writable(Bcd("ERR_EXTRAOPTIONS"), db::pfInUpdate),
      Writable(Bcd("ERR_RESIZE"), db::pfInUpdate),
  };
  return fields;
}

TCorvalisWS::TCorvalisWS(const db::ConnectionParams& database)
    : FDConnection(database), tMenuDesenv(FDConnection, kMenuName) {}

// Most calls on an instance never touch the menu query (the instance lives for one call): its
// text and fields are set on the first call that needs them.
void TCorvalisWS::PrepareMenuQuery() {
  if (!FMenuSQL.empty()) return;
  FMenuSQL = {"select * ", "  from corvalis.menu_desenv", "  where obsoleto = 0"};
  tMenuDesenv.SetSQL(FMenuSQL);
  for (const auto& field : MenuFields()) tMenuDesenv.AddFieldDef(field);
}

std::size_t TCorvalisWS::MaxDeltaText() {
  // Deflate adds at most 5 bytes per 16 KiB, Base64 4 per 3 and a line end per 76.
  const std::size_t stream = DeltaLimits.StreamBytes;
  return (stream + stream / 3000 + 64) / 3 * 4 / 76 * 78 + 160;
}

std::size_t TCorvalisWS::MaxApplyChangesBody() {
  const std::size_t text = MaxDeltaText();
  return text + text / 39 + text / 8 + 64 * 1024;
}

std::string TCorvalisWS::EchoString(const std::string& Value) { return Value; }

std::string TCorvalisWS::ReverseString(const std::string& Value) {
  std::u16string units = text::ToUtf16(Value);
  std::reverse(units.begin(), units.end());
  return text::FromUtf16(units);
}

std::unique_ptr<rpc::TFDJSONDataSets> TCorvalisWS::GetMenuDesenv(const std::string& ModuloID) {
  PrepareMenuQuery();
  tMenuDesenv.Close();
  FMenuSQL.push_back("and modulo = :modulo");
  tMenuDesenv.SetSQL(FMenuSQL);
  auto& modulo = tMenuDesenv.ParamByName("modulo");
  modulo.SetDataType(db::ftString);
  modulo.SetAsString(ModuloID);
  auto list = std::make_unique<rpc::TFDJSONDataSets>();
  list->Add(tMenuDesenv.Name(), tMenuDesenv);
  return list;
}

namespace {

// The menu columns a delta writes or locates rows by (those with provider flags): a decoded
// delta keeps these alone, so the columns no statement uses cost no memory.
const std::vector<db::TFieldDef>& DeltaFields() {
  static const std::vector<db::TFieldDef> fields = [] {
    std::vector<db::TFieldDef> used;
    for (const auto& field : TCorvalisWS::MenuFields())
      if (field.ProviderFlags != 0) used.push_back(field);
    return used;
  }();
  return fields;
}

// Decodes a list's "tMenuDesenv" entries one at a time, all of them within one budget.
class TMenuDeltas {
public:
  explicit TMenuDeltas(const rpc::TFDJSONDeltas& list)
      : FEntries(list.IsNil() ? std::vector<db::TFDJSONListEntryView>() : list.EntryViews()) {}

  // The next entry's delta; null after the last.
  std::unique_ptr<db::TMemTable> Next() {
    for (; FAt < FEntries.size(); ++FAt) {
      const auto& entry = FEntries[FAt];
      if (entry.Name != kMenuName) continue;  // exact comparison, letter case included
      ++FAt;
      const TDeltaLimits& limits = TCorvalisWS::DeltaLimits;
      // Text longer than any stream within the limit deflates and encodes to is refused
      // before it is decoded.
      if (entry.Text.size() > TCorvalisWS::MaxDeltaText())
        throw db::EZlibError("Decompressed stream larger than " + std::to_string(limits.StreamBytes) + " bytes");
      auto delta = std::make_unique<db::TMemTable>(DeltaFields());
      delta->Open();
      db::LoadFDStorageDelta(db::DecodeFDJSONStream(entry.Text, limits.StreamBytes, FBudget), *delta);
      return delta;
    }
    return nullptr;
  }

private:
  std::vector<db::TFDJSONListEntryView> FEntries;
  std::size_t FAt = 0;
  db::TFDReadBudget FBudget{.Tables = TCorvalisWS::DeltaLimits.Tables,
                            .Columns = TCorvalisWS::DeltaLimits.Columns,
                            .Rows = TCorvalisWS::DeltaLimits.Rows,
                            .Values = TCorvalisWS::DeltaLimits.Values,
                            .Changes = TCorvalisWS::DeltaLimits.Changes,
                            .Bytes = TCorvalisWS::DeltaLimits.DecodeBytes,
                            .SkipUnchangedRows = true};
};

}  // namespace

void TCorvalisWS::ApplyChanges(const rpc::TFDJSONDeltas& ADeltaList) {
  // Each entry is decoded, applied and let go before the next is decoded. The first is decoded
  // before the transaction starts: a list of one entry, as clients send, holds the database's
  // write lock only while its rows are written.
  std::optional<TMenuDeltas> deltas;
  std::unique_ptr<db::TMemTable> delta;
  try {
    deltas.emplace(ADeltaList);
    delta = deltas->Next();
  } catch (const std::exception& error) {
    throw std::runtime_error("Error Message: " + std::string(error.what()));
  }
  FDConnection.StartTransaction();  // a failure here is reported as it is
  try {
    if (ADeltaList.IsNil()) throw std::runtime_error("Cannot read. List is nil");
    db::TTableAdapter adapter(FDConnection, kUpdateTable, DeltaFields());
    std::string errors;
    for (; delta; delta = deltas->Next()) {
      for (const auto& line : adapter.ApplyUpdates(*delta)) errors += line + "\r\n";
      if (!errors.empty()) throw std::runtime_error(errors);
      delta.reset();  // applied: its rows are let go before the next entry is decoded
    }
    FDConnection.Commit();
    if (adapter.RowsWritten() > 0) NoteLocalChange();  // the kept fiscal replies are made again
  } catch (const std::exception& error) {
    delta.reset();
    throw std::runtime_error(RollBackAfter("Error Message: " + std::string(error.what())));
  }
}

std::string TCorvalisWS::RollBackAfter(std::string message) {
  // A failed commit may have ended the transaction already (PostgreSQL does).
  if (!FDConnection.InTransaction()) return message;
  try {
    FDConnection.Rollback();
  } catch (const std::exception& rollback) {
    // The connection is dropped, which ends the transaction; the first error stays in front.
    if (!message.ends_with("\r\n")) message += "\r\n";
    message += "Rollback failed: " + std::string(rollback.what());
  }
  return message;
}

}  // namespace corvalis::services
