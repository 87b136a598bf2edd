// The real streams of the shared fixtures folder: every one decodes to what its INDEX.md row
// says, and re-encodes to the same bytes (header bytes 6-7 aside) unless it deviates from the
// platform's usual form in a way the table below names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "support/SharedFixtures.h"
#include "support/FileText.h"

using namespace corvalis::db;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = corvalis::testing::FDBinaryFixtures();

using corvalis::testing::ReadFileText;

// Streams that write something the writer leaves out or writes otherwise.
const std::map<std::string, std::vector<std::string>> kDeviations = {
    {"10-orders-locale.adb", {"Table.Locale written at its default"}},
    {"36-v16-locale.adb", {"Table.Locale written at its default"}},
    {"01-tblWhiteList-rows.adb", {"Boolean value 1"}},
};

// What one table row of INDEX.md claims about a stream, compared field by field with what the
// reader finds.
struct TIndexRow {
  int Version = 0;
  std::size_t Bytes = 0;
  std::size_t Rows = 0;
  std::set<std::string> DataTypes;
};

// Turns the rows of INDEX.md into a map by file name. A line such as "| a.adb | 15 | 900 | 3 |
// dtInt32, dtMemo |" gives version 15, 900 bytes, 3 rows and two types.
std::map<std::string, TIndexRow> ReadIndex() {
  std::map<std::string, TIndexRow> rows;
  std::istringstream in(ReadFileText(kFixtures / "INDEX.md"));
  // Headings and separators do not match and are passed over. So is a row with a number written
  // otherwise than in plain digits, and its file is then reported as missing from the index.
  const std::regex line(R"(^\| (\S+\.adb) \| (\d+) \| (\d+) \| (\d+) \| ([^|]*) \|)");
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    TIndexRow row{std::stoi(match[2]), std::stoul(match[3]), std::stoul(match[4]), {}};
    std::istringstream types(match[5].str());
    for (std::string type; std::getline(types, type, ',');) {
      // A piece of blanks only is erased whole here, as no other character is found. The next line
      // then finds nothing either, npos + 1 wraps to 0, and the empty text is dropped.
      type.erase(0, type.find_first_not_of(' '));
      type.erase(type.find_last_not_of(' ') + 1);
      if (!type.empty()) row.DataTypes.insert(type);
    }
    rows[match[1]] = row;
  }
  return rows;
}

// Zeroes the two bytes instead of removing them, so offsets in the result are still offsets in the
// stream. Anything shorter than 8 bytes is left as it is.
std::string WithoutGap(std::string bytes) {
  if (bytes.size() >= 8) bytes[6] = bytes[7] = 0;
  return bytes;
}

// "" when equal, else where they first differ.
std::string FirstDifference(const std::string& a, const std::string& b) {
  const std::string x = WithoutGap(a), y = WithoutGap(b);
  if (x == y) return "";
  std::size_t i = 0;
  while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
  // If one stream is the beginning of the other, the offset is the shorter size: 20 and 24 bytes,
  // equal so far, report offset 20.
  return "sizes " + std::to_string(x.size()) + " and " + std::to_string(y.size()) + ", first difference at offset " +
         std::to_string(i);
}

TEST(FDBinaryConformance, EveryFixtureDecodesAsIndexedAndReencodes) {
  CORVALIS_SKIP_WITHOUT_FIXTURE(kFixtures);
  ASSERT_TRUE(fs::is_directory(kFixtures)) << kFixtures;
  const auto index = ReadIndex();
  std::size_t streams = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".adb") continue;
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    ++streams;
    const std::string bytes = ReadFileText(entry.path());
    TFDStorage storage;
    // Declared before the macro because the macro runs its statement in a block of its own. A
    // failed ASSERT ends the whole test, so the remaining fixtures are then not looked at.
    ASSERT_NO_THROW(storage = ReadFDBinary(bytes));

    const auto indexed = index.find(file);
    ASSERT_NE(indexed, index.end()) << "fixture missing from INDEX.md";
    EXPECT_EQ(storage.Version, indexed->second.Version);
    EXPECT_EQ(bytes.size(), indexed->second.Bytes);
    ASSERT_EQ(storage.Tables.size(), 1u);
    EXPECT_EQ(storage.Tables[0].Rows.size(), indexed->second.Rows);
    // A set on both sides: this compares which types occur, not how many columns have them or in
    // what order.
    std::set<std::string> types;
    for (const auto& column : storage.Tables[0].Columns) types.insert(std::string(FDDataTypeName(column.DataType)));
    EXPECT_EQ(types, indexed->second.DataTypes);

    const std::string again = WriteFDBinary(storage);
    const auto deviation = kDeviations.find(file);
    if (deviation == kDeviations.end()) {
      EXPECT_EQ(storage.ReadNotes, std::vector<std::string>());
      EXPECT_EQ(FirstDifference(again, bytes), "");
    } else {
      // The named deviation, and nothing else, is what the reader met; what was read survives.
      EXPECT_EQ(storage.ReadNotes, deviation->second);
      // The bytes must differ. An entry in the table that no longer describes a difference fails
      // here and has to be taken out.
      EXPECT_NE(FirstDifference(again, bytes), "");
      // The rewritten stream is in the usual form, so it reads without notes. The equality below
      // holds although one side has notes and the other none, so the comparison must leave
      // ReadNotes out.
      const TFDStorage reread = ReadFDBinary(again);
      EXPECT_TRUE(reread.ReadNotes.empty());
      EXPECT_TRUE(reread == storage);
    }
  }
  // Each stream has found a row under its own name above, so equal counts also prove that no row
  // is left without a file.
  EXPECT_EQ(streams, index.size());
}

}  // namespace
