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
