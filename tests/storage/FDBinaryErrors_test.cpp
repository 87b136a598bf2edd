// Streams that are damaged or forged fail with EFDStorageError naming the fault; none crashes
// or allocates beyond what the stream holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "support/DeltaBombs.h"
#include "support/SharedFixtures.h"
#include "support/FileText.h"

using namespace corvalis::db;

namespace {

// Three rows, one text column: small enough to mutate by hand.
const std::filesystem::path kAnimals = corvalis::testing::FDBinaryFixtures() / "12-animals-rows.adb";

std::string Animals() { return corvalis::testing::ReadFileText(kAnimals); }

// Reads bytes 8 to 11, lowest first: 2C 01 00 00 gives 300. Each char goes through uint8_t because
// a negative one would spread its sign over the higher bits, and the top byte is widened before
// its shift to stay clear of int's sign bit.
std::uint32_t DictionaryOffset(const std::string& s) {
  return static_cast<std::uint8_t>(s[8]) | static_cast<std::uint8_t>(s[9]) << 8 |
         static_cast<std::uint8_t>(s[10]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[11])) << 24;
}

// Overwrites four bytes in the order DictionaryOffset reads them. The string is not extended, so
// `at` + 4 must lie within it.
void SetU32(std::string& s, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
}

// For ASCII only: each character becomes its own byte and a zero, so "Cat" gives 43 00 61 00 74
// 00.
std::string Utf16(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out += {c, '\0'};
  return out;
}

// Replaces the first occurrence of `from` (same length as `to`).
std::string Patched(std::string s, std::string_view from, std::string_view to) {
  // Equal lengths keep the length prefixes and the dictionary offset true, so the changed name is
  // the only fault in the stream. A text that is not found fails the test, as the stream would
  // come back unpatched.
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Gives the error's text, or "(no error)", which contains none of the expected messages, so a
// faulty stream that reads fails its case. Exceptions of another type pass through and fail the
// test.
std::string MessageOf(const std::string& stream) {
  try {
    ReadFDBinary(stream);
  } catch (const EFDStorageError& e) {
    return e.what();
  }
  return "(no error)";
}

// The ground for the patches below: if this fails, the fixture is no longer the one whose bytes
// and offsets they rely on.
TEST(FDBinaryErrors, FixtureReadsUnpatched) {
  CORVALIS_SKIP_WITHOUT_FIXTURE(kAnimals);
  const auto storage = ReadFDBinary(Animals());
  ASSERT_EQ(storage.Tables.at(0).Rows.size(), 3u);
  EXPECT_EQ(std::get<std::string>(storage.Tables[0].Rows[2].Original->at(0).second), "Dog");
}

TEST(FDBinaryErrors, EachFaultGivesItsMessage) {
  CORVALIS_SKIP_WITHOUT_FIXTURE(kAnimals);
  const std::string good = Animals();
  const std::uint32_t dictionary = DictionaryOffset(good);
  // Text is stored as a four-byte length and its bytes. The literals are given their sizes because
  // they contain zeros, where a plain C string would end. FF FF FF 7F, lowest byte first, is
  // 2147483647, the length the message names.
  std::string hugeLength = good;  // the value "Cat" claims 2 GB
  hugeLength.replace(hugeLength.find(std::string("\x03\0\0\0Cat", 7)), 4, std::string("\xFF\xFF\xFF\x7F", 4));
  // One past the end. The expected message says 1005, so it holds for a fixture of 1004 bytes and
  // must follow if that file changes.
  std::string dictionaryBeyond = good;
  SetU32(dictionaryBeyond, 8, static_cast<std::uint32_t>(good.size()) + 1);
  std::string dictionaryInHeader = good;
  SetU32(dictionaryInHeader, 8, 4);
  std::string oddName = good;  // the first dictionary entry's length made odd
  // Only the low byte of the two-byte length is set; 0x0F makes it odd whatever the high byte is.
  oddName[dictionary] = 0x0F;
  std::string objectIndex = good;  // Manager's name index beyond the dictionary
  // 0xF0 is 240, the index the message names, well past the fixture's 36 names. An object's name
  // index takes one byte.
  objectIndex[13] = static_cast<char>(0xF0);
  std::string propertyIndex = good;  // UpdatesRegistry's index beyond the dictionary
  // A property's index takes two bytes, low byte first: 00 7F is 0x7F00, or 32512.
  propertyIndex[14] = static_cast<char>(0x00);
  propertyIndex[15] = static_cast<char>(0x7F);
  std::string columnIndex = good;  // "Cat" stored in column 9 of a one-column table
  // The two zeros before the length are the column index. They are searched for together with
  // "Cat", since two zeros alone would match in other places.
  columnIndex.replace(columnIndex.find(std::string("\x00\x00\x03\0\0\0Cat", 9)), 2, std::string("\x09\x00", 2));
  std::string versionOld = good;
  versionOld[4] = 14;

  const struct {
    const char* Name;
    std::string Stream;
    const char* Message;
  } cases[] = {
      {"empty", "", "stream shorter than its header at offset 0"},
      {"header only in part", good.substr(0, 11), "stream shorter than its header"},
      {"bad magic", Patched(good, "ADBS", "ADBX"), "bad magic"},
      {"older version", versionOld, "unsupported version 14"},
      {"dictionary beyond the end", dictionaryBeyond, "dictionary offset 1005 outside the stream"},
      {"dictionary inside the header", dictionaryInHeader, "dictionary offset 4 outside the stream"},
      {"odd dictionary name", oddName, "odd byte length of a dictionary name"},
      {"object name index", objectIndex, "dictionary index 240 out of range (36 names)"},
      {"property index", propertyIndex, "dictionary index 32512 out of range"},
      {"unknown property", Patched(good, Utf16("MinimumCapacity"), Utf16("MaximumCapacity")),
       "unknown property \"MaximumCapacity\" in Table"},
      {"unknown object", Patched(good, Utf16("ViewList"), Utf16("ViewLisX")), "unknown object \"ViewLisX\" in Table"},
      {"unknown data type", Patched(good, Utf16("dtAnsiString"), Utf16("dtAnsiStrong")),
       "unknown data type \"dtAnsiStrong\""},
      {"unknown row state", Patched(good, Utf16("rsUnchanged"), Utf16("rsUnchangeX")),
       "unknown row state \"rsUnchangeX\""},
      {"absurd length", hugeLength, "length 2147483647 beyond the end of the data"},
      {"column index", columnIndex, "column index 9 out of range (1 columns)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The message is looked for anywhere in the error text, so a case may leave out a tail, such
    // as the offset.
    EXPECT_NE(MessageOf(c.Stream).find(c.Message), std::string::npos) << MessageOf(c.Stream);
  }
}

// The dictionary's names, in index order.
std::vector<std::string> Names(const std::string& s) {
  std::vector<std::string> names;
  // Entries run from the dictionary's offset to the end of the stream, each a two-byte length in
  // bytes followed by UTF-16. The loop keeps the low byte of each pair, which is enough for ASCII
  // names.
  for (std::size_t at = DictionaryOffset(s); at + 2 <= s.size();) {
    const std::size_t length = static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8;
    std::string name;
    for (std::size_t i = 0; i < length; i += 2) name += s[at + 2 + i];
    names.push_back(name);
    at += 2 + length;
  }
  return names;
}

// `s` with `extra` names added to its dictionary and `bytes` put into its first row, before the
// row's Original object; `bytes(index)` gives the bytes, `index` being the first extra name's.
template <class Bytes>
std::string WithRowContent(const std::string& s, const std::vector<std::string>& extra, Bytes bytes) {
  const auto names = Names(s);
  const auto original = std::find(names.begin(), names.end(), "Original") - names.begin();
  // An object opens with FF and its one-byte name index. The search starts at 12, past the header,
  // whose bytes could match by chance.
  const auto at = s.find(std::string{'\xFF', static_cast<char>(original)}, 12);
  EXPECT_NE(at, std::string::npos);
  // The first free index is the count of the names: with 36 of them, the first extra name gets 36
  // and the second 37.
  const std::string inserted = bytes(static_cast<char>(names.size()));
  std::string out = s.substr(0, at) + inserted + s.substr(at);
  for (const auto& name : extra) {
    // The length counts bytes, two per character, and its high byte is written as zero, so an
    // extra name may have at most 127 characters.
    out += {static_cast<char>(2 * name.size()), '\0'};
    out += Utf16(name);
  }
  // The inserted bytes stand before the dictionary and push it back by their number. The extra
  // names come at its end and do not move its start.
  SetU32(out, 8, DictionaryOffset(s) + static_cast<std::uint32_t>(inserted.size()));
  return out;
}

TEST(FDBinaryErrors, RowExceptionIsReadAndNotKept) {
  CORVALIS_SKIP_WITHOUT_FIXTURE(kAnimals);
  const std::string good = Animals();
  // `length` counts characters and is given apart from the text; the prefix holds bytes. A length
  // of 3 with "Cat" gives 06 00 00 00 and six bytes of text.
  const auto name = [](std::size_t length, std::string_view ascii) {  // a text property's value
    std::string out{static_cast<char>(2 * length), '\0', '\0', '\0'};
    return out + Utf16(ascii);
  };
  const struct {
    const char* Name;
    std::vector<std::string> Extra;
    std::function<std::string(char)> Bytes;
    const char* Message;  // empty: read
  } cases[] = {
      {"empty",
       {"Exception"},
       [](char e) {
         return std::string{'\xFF', e, '\xFE'};
       },
       ""},
      {"with a typed property and a nested object",
       {"Exception", "Name"},
       [&](char e) {
         // With e = 36 this is FF 24 to open Exception, 25 00 for the property Name and its text,
         // then FF 24 FE for an object inside it, and a last FE to close the outer one.
         return std::string{'\xFF', e, static_cast<char>(e + 1), '\0'} + name(3, "Cat") +
                std::string{'\xFF', e, '\xFE', '\xFE'};
       },
       ""},
      {"given twice",
       {"Exception"},
       [](char e) { return std::string{'\xFF', e, '\xFE', '\xFF', e, '\xFE'}; },
       "row exception given twice"},
      {"property of no known type",
       {"Exception", "Whatever"},
       [](char e) { return std::string{'\xFF', e, static_cast<char>(e + 1), '\0', '\x01', '\xFE'}; },
       "unknown property \"Whatever\" in Exception"},
      {"not closed",
       {"Exception"},
       [](char e) {
         // Without an FE of its own, the object takes in the bytes that follow. The case asks only
         // that the error names an offset, not which fault is met first.
         return std::string{'\xFF', e};
       },
       "at offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stream = WithRowContent(good, c.Extra, c.Bytes);
    if (*c.Message) {
      EXPECT_NE(MessageOf(stream).find(c.Message), std::string::npos) << MessageOf(stream);
      continue;
    }
    const auto storage = ReadFDBinary(stream);
    ASSERT_EQ(storage.Tables.at(0).Rows.size(), 3u);
    // The first row must keep the values it has in the unaltered stream although the exception
    // stood before them. The check of the third row shows that reading stayed in step afterwards.
    EXPECT_EQ(storage.Tables[0].Rows[0].Original, ReadFDBinary(good).Tables[0].Rows[0].Original);
    EXPECT_EQ(std::get<std::string>(storage.Tables[0].Rows[2].Original->at(0).second), "Dog");
  }
}

TEST(FDBinaryErrors, EveryTruncationOfTheObjectsFails) {
  CORVALIS_SKIP_WITHOUT_FIXTURE(kAnimals);
  // The objects cut at every length, the dictionary kept whole behind them.
  const std::string good = Animals();
  const std::uint32_t dictionary = DictionaryOffset(good);
  for (std::uint32_t cut = 12; cut < dictionary; ++cut) {
    std::string stream = good.substr(0, cut) + good.substr(dictionary);
    // The offset is moved to the cut, where the dictionary now starts. With the old offset, a
    // wrong header could cause the failure and hide a reader that accepts objects cut short.
    SetU32(stream, 8, cut);
    EXPECT_THROW(ReadFDBinary(stream), EFDStorageError) << "cut at " << cut;
  }
  // Here the header keeps its offset. A cut before the dictionary leaves that offset pointing past
  // the data, and a later cut loses names, down to the last byte of the last one.
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_THROW(ReadFDBinary(good.substr(0, cut)), EFDStorageError) << "stream cut at " << cut;
}

}  // namespace

// A budget bounds what a reading keeps, whatever the stream claims: each hostile stream fails
// naming its limit, or (unchanged rows, skipped) reads to nothing kept. Without a budget the
// same streams read whole, as the content of a valid stream always does.
TEST(FDBinaryErrors, BudgetBoundsWhatIsKept) {
  using corvalis::testing::EmptyTablesStream;
  using corvalis::testing::UnchangedRowsStream;
  const struct {
    const char* Name;
    std::string Stream;
    TFDReadBudget Budget;
    const char* Message;  // "" when it reads
    std::size_t RowsKept;
  } cases[] = {
      {"empty tables", EmptyTablesStream(100000), TFDReadBudget{.Tables = 16}, "more tables than the limit allows", 0},
      {"unchanged rows kept", UnchangedRowsStream(1000), TFDReadBudget{.Rows = 999}, "more rows than the limit allows",
       0},
      {"unchanged rows skipped", UnchangedRowsStream(100000), TFDReadBudget{.Rows = 0, .SkipUnchangedRows = true}, "",
       0},
      {"values", UnchangedRowsStream(1000), TFDReadBudget{.Values = 10}, "more values than the limit allows", 0},
      {"columns", UnchangedRowsStream(1), TFDReadBudget{.Columns = 0}, "more columns than the limit of 0", 0},
      {"within every limit", UnchangedRowsStream(10),
       TFDReadBudget{.Tables = 1, .Columns = 1, .Rows = 10, .Values = 10}, "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A copy, because reading counts the budget down and `cases` is const.
    TFDReadBudget budget = c.Budget;
    try {
      const TFDStorage storage = ReadFDBinary(c.Stream, budget);
      // Reached only when the stream reads, so a case that expects a message fails here.
      EXPECT_STREQ(c.Message, "");
      ASSERT_EQ(storage.Tables.size(), 1u);
      EXPECT_EQ(storage.Tables[0].Rows.size(), c.RowsKept);
    } catch (const EFDStorageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
      // An empty message is found in any text, so the check above would pass an error nobody
      // expected; this one does not.
      EXPECT_STRNE(c.Message, "");
    }
  }
  // The same kinds of stream without a budget: all 1000 tables and all 1000 rows are kept, the
  // unchanged ones included.
  EXPECT_EQ(ReadFDBinary(EmptyTablesStream(1000)).Tables.size(), 1000u);
  EXPECT_EQ(ReadFDBinary(UnchangedRowsStream(1000)).Tables.at(0).Rows.size(), 1000u);
}

TEST(FDBinaryErrors, ChangesCountAgainstTheBudget) {
  TFDStorage storage;
  storage.UpdatesRegistry = true;
  storage.Changes.resize(5);
  const std::string stream = WriteFDBinary(storage);
  TFDReadBudget enough{.Changes = 5}, short_{.Changes = 4};
  EXPECT_EQ(ReadFDBinary(stream, enough).Changes.size(), 5u);
  // What is left is written back to the caller's budget: five changes use up five. A budget of
  // four is one short, so the same stream fails.
  EXPECT_EQ(enough.Changes, 0u);
  EXPECT_THROW(ReadFDBinary(stream, short_), EFDStorageError);
}
