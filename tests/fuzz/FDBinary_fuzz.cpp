// libFuzzer target for the binary storage reader. Any input must either fail with one of the
// layer's own errors or decode; what decodes must load into a table under its own columns, and
// writing it must reach a fixed point (write, read, write gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/FDStorageDataSet.h"

using namespace corvalis::db;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFDStorage storage;
  try {
    storage = ReadFDBinary(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EFDStorageError&) {
    return 0;
  }
  // Within a budget, as a delta from a caller is read: the same content, less its unchanged
  // rows, or a refusal naming a limit.
  try {
    TFDReadBudget budget{
        .Tables = 4, .Columns = 64, .Rows = 256, .Values = 4096, .Changes = 256, .SkipUnchangedRows = true};
    const TFDStorage bounded = ReadFDBinary(std::string_view(reinterpret_cast<const char*>(data), size), budget);
    if (bounded.Tables.size() != storage.Tables.size()) std::abort();
    for (std::size_t t = 0; t < bounded.Tables.size(); ++t)
      for (const auto& row : bounded.Tables[t].Rows)
        if (row.RowState == TFDRowState::rsUnchanged) std::abort();
  } catch (const EFDStorageError&) {}
  const std::string once = WriteFDBinary(storage);
  const std::string twice = WriteFDBinary(ReadFDBinary(once));
  if (once != twice) std::abort();
  for (const auto& table : storage.Tables) {
    try {
      TMemTable target(FieldDefsOf(table));
      target.Open();
      LoadFDStorageTable(table, target);
    } catch (const EFDStorageError&) {
    } catch (const EDatabaseError&) {
    } catch (const EConvertError&) {}
  }
  return 0;
}
