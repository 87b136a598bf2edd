#pragma once
// Hostile binary storage streams that are small once compressed: one object of a valid stream
// repeated `count` times (empty tables, unchanged rows). Made by writing a stream with one
// object and one with two, and repeating the bytes the second one adds; the dictionary offset
// in the header is moved along.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/FDStorage.h"

namespace corvalis::testing {

// `one` with the object that `two` adds after its own, so that it holds `count` of them.
inline std::string RepeatedObjectStream(const db::TFDStorage& one, const db::TFDStorage& two, std::uint32_t count) {
  const std::string a = db::WriteFDBinary(one), b = db::WriteFDBinary(two);
  constexpr std::size_t kHeader = 12;
  std::size_t at = kHeader;
  while (at < a.size() && a[at] == b[at]) ++at;
  const std::size_t length = b.size() - a.size();
  if (b.compare(at + length, std::string::npos, a, at) != 0) throw std::logic_error("streams differ beyond one object");
  const std::string piece = b.substr(at, length);
  std::string out = a.substr(0, at);
  out.reserve(a.size() + piece.size() * count);
  for (std::uint32_t i = 1; i < count; ++i) out += piece;  // `one` holds the first
  out.append(a, at);
  const auto dictionary = static_cast<std::uint32_t>(
      static_cast<std::uint8_t>(a[8]) | static_cast<std::uint8_t>(a[9]) << 8 | static_cast<std::uint8_t>(a[10]) << 16 |
      static_cast<std::uint32_t>(static_cast<std::uint8_t>(a[11])) << 24);
  const std::uint32_t moved = dictionary + static_cast<std::uint32_t>(piece.size() * (count - 1));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>(moved >> (8 * i) & 0xFF);
  return out;
}

// A stream with `count` empty tables.
inline std::string EmptyTablesStream(std::uint32_t count) {
  db::TFDStorage one, two;
  one.Tables.resize(1);
  two.Tables.resize(2);
  return RepeatedObjectStream(one, two, count);
}

// A delta of one table (column CODIGO) with `count` unchanged rows and nothing else.
inline std::string UnchangedRowsStream(std::uint32_t count) {
  const auto make = [](int rows) {
    db::TFDStorage storage;
    auto& table = storage.Tables.emplace_back();
    table.Name = "tMenuDesenv";
    table.Columns.push_back({.Name = "CODIGO", .DataType = db::TFDDataType::dtInt32});
    for (int i = 0; i < rows; ++i)
      table.Rows.push_back(
          {.RowID = 0, .RowState = db::TFDRowState::rsUnchanged, .Original = db::TFDRowValues{{0, std::int64_t{1}}}});
    return storage;
  };
  return RepeatedObjectStream(make(1), make(2), count);
}

}  // namespace corvalis::testing
