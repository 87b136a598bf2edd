// The list forms on the wire: Base64 lines, the bound on inflation, the marshalled object form
// written, and the variants the reader accepts.
#include <gtest/gtest.h>

#include <functional>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/text/Base64.h"
#include "platform/storage/FDJSONMarshal.h"
#include "platform/storage/ZlibStream.h"

using namespace corvalis;
using namespace corvalis::db;

namespace {

// Holds the storage forms of lists to exact bytes, JSON text and error messages. The zlib tests
// take the one-call Deflate and Inflate as the reference and require TDeflater and TInflater to
// agree with them however the input is cut. The marshal tests compare the writer's JSON character
// for character, feed that output and other shapes to the reader, and then check the message for
// each shape it rejects. Each test builds its own data, so they can run in any order.
TEST(ZlibStream, RoundTripAndBound) {
  const std::string data(200000, 'z');
  EXPECT_EQ(Inflate(Deflate(data)), data);
  EXPECT_EQ(static_cast<std::uint8_t>(Deflate(data)[0]), 0x78);  // zlib wrapper, window 15
  EXPECT_EQ(static_cast<std::uint8_t>(Deflate(data)[1]), 0x9C);  // default level
  // The bound is inclusive: 200000 bytes pass under a bound of 200000, while 199999 on the next
  // line throws.
  EXPECT_EQ(Inflate(Deflate(data), data.size()), data);
  EXPECT_THROW(Inflate(Deflate(data), data.size() - 1), EZlibError);
  EXPECT_THROW(Inflate(Deflate(data) + "x"), EZlibError);
}

// The compressed bytes do not depend on how the input is cut; the output comes in pieces no
// larger than kDeflatedPieceSize.
TEST(ZlibStream, DeflaterInPiecesGivesDeflatesBytes) {
  std::string data;  // compresses to several output pieces
  for (std::uint32_t i = 0, noise = 1; data.size() < 400000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so each run yields the same bytes. The top byte of
    // each value goes into the text to keep it from compressing too well.
    noise = noise * 1103515245 + 12345;
    data += "row " + std::to_string(i % 97) + static_cast<char>(noise >> 24);
  }
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, std::size_t{150001}, data.size()}) {
    SCOPED_TRACE(cut);
    TDeflater deflater;
    std::string compressed;
    std::size_t pieces = 0;
    const auto take = [&](std::string_view piece) {
      EXPECT_LE(piece.size(), text::kDeflatedPieceSize);
      compressed += piece;
      ++pieces;
    };
    // substr shortens the last piece itself: a cut of 150001 over little more than 400000 bytes
    // makes three calls, the last with about 100000.
    for (std::size_t at = 0; at < data.size(); at += cut) deflater.Put(std::string_view(data).substr(at, cut), take);
    deflater.Finish(take);
    EXPECT_EQ(compressed, Deflate(data));
    // Guards the test data: if the output fitted in one or two pieces, the splitting of output
    // would hardly be exercised.
    EXPECT_GT(pieces, 2u);
  }
  std::string empty;
  TDeflater deflater;
  // Finish without any Put must still produce a complete stream, the same one Deflate gives for
  // empty input.
  deflater.Finish([&](std::string_view piece) { empty += piece; });
  EXPECT_EQ(empty, Deflate(""));
}

// Fed in pieces, the inflater gives what Inflate gives over the pieces joined, or fails with
// the same message.
TEST(ZlibStream, InflaterInPiecesGivesInflatesResult) {
  std::string data;
  for (std::uint32_t i = 0, noise = 1; data.size() < 300000; ++i) {
    noise = noise * 1103515245 + 12345;
    data += "row " + std::to_string(i % 97) + static_cast<char>(noise >> 24);
  }
  const std::string compressed = Deflate(data);
  std::string damaged = compressed;
  // XOR with a nonzero value is certain to change the byte, and the middle of the stream lies well
  // clear of the header and the checksum.
  damaged[damaged.size() / 2] ^= 0x55;
  // The case missing its end loses nine bytes, more than the four-byte Adler-32 that closes a zlib
  // stream, so compressed data goes too.
  const struct {
    const char* Name;
    std::string Compressed;
    std::size_t MaxSize;
  } cases[] = {
      {"whole", compressed, kMaxInflatedStreamSize},
      {"at its bound", compressed, data.size()},
      {"beyond its bound", compressed, data.size() - 1},
      {"data after the end", compressed + "x", kMaxInflatedStreamSize},
      {"missing its end", compressed.substr(0, compressed.size() - 9), kMaxInflatedStreamSize},
      {"damaged", damaged, kMaxInflatedStreamSize},
      {"empty", "", kMaxInflatedStreamSize},
  };
  // Turns a result or an EZlibError into one string, so that success and failure compare alike;
  // the prefixes keep output bytes from passing for a message. Other exceptions escape and fail
  // the test.
  const auto outcome = [](const std::function<std::string()>& inflate) {
    try {
      return "bytes: " + inflate();
    } catch (const EZlibError& e) {
      return "error: " + std::string(e.what());
    }
  };
  for (const auto& c : cases) {
    const std::string expected = outcome([&] { return Inflate(c.Compressed, c.MaxSize); });
    // The largest cut, 1048576, exceeds each compressed input here, so it covers a single Put.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.Name) + " in pieces of " + std::to_string(cut));
      const std::string got = outcome([&] {
        TInflater inflater(c.MaxSize);
        // For the empty case this loop makes no call, and Finish alone has to report what Inflate
        // reports.
        for (std::size_t at = 0; at < c.Compressed.size(); at += cut)
          inflater.Put(std::string_view(c.Compressed).substr(at, cut));
        return inflater.Finish();
      });
      // EXPECT_EQ would print both strings in full on a mismatch, some 300000 bytes each; this
      // shows the first 100 of each.
      EXPECT_TRUE(got == expected) << got.substr(0, 100) << " / " << expected.substr(0, 100);
    }
  }
}

TEST(FDJSONMarshal, WrittenForm) {
  const auto json = json::ToJSON(*WriteMarshalledList("TFDJSONDataSets", {{"tMenuDesenv", "QUJD\r\nRA=="}}));
  // One string takes two ids, its own and the next for its builder, so the caller's following
  // object starts at id + 2.
  const auto string = [](int id, const std::string& text, int length) {
    return R"({"type":"System.JSON.TJSONString","id":)" + std::to_string(id) +
           R"(,"fields":{"FStrBuffer":{"type":"System.SysUtils.TStringBuilder","id":)" + std::to_string(id + 1) +
           R"(,"fields":{"FData":")" + text + R"(","FLength":)" + std::to_string(length) +
           R"(,"FMaxCapacity":2147483647}},"FOwned":true}})";
  };
  // Ids run in the order objects open: list 1, object 2, pair 3, name 4 and 5, value 6 and 7.
  // FLength counts characters before JSON escaping: the value is 4 + 2 + 4 = 10, though its
  // escaped text is longer.
  EXPECT_EQ(json, R"({"type":"Data.FireDACJSONReflect.TFDJSONDataSets","id":1,"fields":{"FDataSets":)"
                  R"({"type":"System.JSON.TJSONObject","id":2,"fields":{"FMembers":[)"
                  R"({"type":"System.JSON.TJSONPair","id":3,"fields":{"FJsonString":)" +
                      string(4, "tMenuDesenv", 11) + R"(,"FJsonValue":)" + string(6, R"(QUJD\r\nRA==)", 10) +
                      R"(,"FOwned":true}}],"FOwned":true}}}})");
}

TEST(FDJSONMarshal, ReaderAcceptsEveryDescribedVariant) {
  const std::string written = json::ToJSON(*WriteMarshalledList("TFDJSONDeltas", {{"a", "QQ=="}, {"b", "Qg=="}}));
  const struct {
    const char* Name;
    std::string Json;
  } cases[] = {
      {"as written", written},
      {"inside _parameters", R"({"_parameters":[)" + written + "]}"},
      {"plain object", R"({"type":"x","id":1,"fields":{"FDataSets":{"a":"QQ==","b":"Qg==","c":5}}})"},
      {"FValue strings and plain strings",
       R"({"fields":{"FDataSets":{"fields":{"FMembers":[)"
       R"({"fields":{"FJsonString":{"fields":{"FValue":"a","FIsNull":false}},"FJsonValue":"QQ=="}},)"
       R"({"fields":{"FJsonString":"b","FJsonValue":{"fields":{"FValue":"Qg=="}},"FOwned":true,"Extra":1}},)"
       R"({"fields":{"FJsonString":"c","FJsonValue":{"type":"System.JSON.TJSONNumber","fields":{}}}}]}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto entries = ReadMarshalledList(*json::ParseJSONValue(c.Json));
    // Where a member "c" is present its value is not a string, and the reader must leave it out
    // rather than fail. The assertion also stops the test before the indexing below could run past
    // the end.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "a");
    EXPECT_EQ(entries[0].Text, "QQ==");
    EXPECT_EQ(entries[1].Name, "b");
    EXPECT_EQ(entries[1].Text, "Qg==");
  }
}

TEST(FDJSONMarshal, UnreadableFormsGiveClearErrors) {
  const struct {
    const char* Json;
    const char* Message;
  } cases[] = {
      {R"("text")", "no marshalled object with \"fields\""},
      {R"({"fields":{}})", "no \"FDataSets\""},
      {R"({"fields":{"FDataSets":[1]}})", "\"FDataSets\" is neither a marshalled nor a plain JSON object"},
      {R"({"fields":{"FDataSets":{"fields":{"FMembers":{}}}}})", "\"FDataSets\" without an \"FMembers\" array"},
      {R"({"fields":{"FDataSets":{"fields":{"FMembers":[1]}}}})", "a member that is no marshalled pair"},
      {R"({"fields":{"FDataSets":{"fields":{"FMembers":[{"fields":{"FJsonValue":"x"}}]}}}})", "a pair without a name"},
      {R"({"_parameters":[1,2]})", "\"_parameters\" must hold the list alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Json);
    try {
      ReadMarshalledList(*json::ParseJSONValue(c.Json));
      // Reached when the reader accepts the input; without it, a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EFDJSONListError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Cannot read the list: ") + c.Message);
    }
  }
}

}  // namespace
