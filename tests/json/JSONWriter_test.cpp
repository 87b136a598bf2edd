/*
 * Checks the one form in which strings, numbers and containers are written. String escaping is
 * tested through two entries, ToJSON on a value and WriteJSONString into a raw buffer, and both
 * must give the same literal. Fixed cases pin the expected forms, then a simple reference escaper
 * is compared with the writer over many lengths and offsets. The last tests cover nesting,
 * appending, non-finite numbers and surrogates.
 */
#include "platform/json/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/text/Utf8.h"

namespace corvalis::json {
namespace {

// The json field holds the whole literal, with its quotes.
struct EscapeCase {
  std::string text;
  std::string json;
};

// WriteJSONString's literal, in a buffer of exactly the room it asks for (a copy of the text
// of its own, so a read past the text shows under the sanitizers).
std::string Written(const std::string& text) {
  const std::vector<char> source(text.begin(), text.end());
  // The room depends on the length alone, so it must cover the worst case for that many bytes,
  // quotes included. A write past it would land outside this heap block, where the sanitizers see
  // it.
  std::vector<char> room(JSONStringRoom(text.size()));
  // The returned pointer is one past the last byte written; the rest of the room is unused and
  // must not be read as text.
  char* end = WriteJSONString(room.data(), std::string_view(source.data(), source.size()));
  return std::string(room.data(), end);
}

class StringEscapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, WritesTheOneForm) {
  EXPECT_EQ(ToJSON(TJSONString(GetParam().text)), GetParam().json);
  EXPECT_EQ(Written(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Writer, StringEscapes,
                         testing::Values(EscapeCase{"", R"("")"},
                                         EscapeCase{"plain text 123 ~", R"("plain text 123 ~")"},
                                         EscapeCase{"\"\\/\b\t\n\f\r", R"("\"\\\/\b\t\n\f\r")"},
                                         EscapeCase{std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F)"
                                                                                        "\x7f\""},
                                         EscapeCase{"Ação é ç", R"("A\u00E7\u00E3o \u00E9 \u00E7")"},
                                         EscapeCase{"€", R"("\u20AC")"},
                                         EscapeCase{"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // beyond the BMP
                                         EscapeCase{"\xED\xA0\xBD", R"("\uD83D")"},            // lone high surrogate
                                         EscapeCase{"\xED\xB8\x80x", R"("\uDE00x")"},          // lone low surrogate
                                         EscapeCase{"a\xFF"
                                                    "b\xC3",
                                                    R"("a\uFFFDb\uFFFD")"},  // ill-formed bytes
                                         EscapeCase{"0123456789abcdef\"0123456789abcdefé",
                                                    R"("0123456789abcdef\"0123456789abcdef\u00E9")"}));

// The escapers scan blocks and words of bytes; a character-by-character reference must agree
// with them whatever the offset of the character that needs an escape.
std::string ReferenceLiteral(const std::string& text) {
  std::string out = "\"";
  const std::u16string units = text::ToUtf16(text);
  for (char16_t u : units) {
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u > 0x7F) {
          // An escape is six characters, since a unit has at most four hex digits; with the ending
          // zero that makes 7 of the 8 bytes.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
          out += buf;
        } else {
          out.push_back(static_cast<char>(u));
        }
    }
  }
  out.push_back('"');
  return out;
}

TEST(JSONWriter, EveryOffsetAndLengthAgreesWithTheReference) {
  // The empty entry gives texts with nothing to escape; the others take one to four bytes, and the
  // last two are ill-formed.
  const std::string specials[] = {"",
                                  "\"",
                                  "\\",
                                  "/",
                                  "\n",
                                  std::string(1, '\0'),
                                  "\x1f",
                                  "\x7f",
                                  "ç",
                                  "€",
                                  "\xF0\x9F\x98\x80",
                                  "\xED\xA0\xBD",
                                  "\xFF",
                                  "\xC3"};
  for (const std::string& special : specials) {
    for (std::size_t length = 0; length <= 40; ++length) {
      // Past a length of 20 the offset moves by 3 to save time, yet still reaches each position
      // modulo 8: offsets 0, 3, 6, 9, 12, 15, 18 and 21 leave 0, 3, 6, 1, 4, 7, 2 and 5.
      for (std::size_t at = 0; at <= length; at += (length > 20 ? 3 : 1)) {
        // The leading letter puts the special text at offset at + 1, so it never opens the string.
        std::string text = "x";
        text.append(at, 'a');
        text.append(special);
        text.append(length - at, 'a');
        EXPECT_EQ(ToJSON(TJSONString(text)), ReferenceLiteral(text)) << length << "/" << at;
        EXPECT_EQ(Written(text), ReferenceLiteral(text)) << length << "/" << at;
      }
    }
  }
}

TEST(JSONWriter, CompactInOrderNested) {
  TJSONObject object;
  object.AddPair("s", "x");
  object.AddPair("n", std::make_unique<TJSONNumber>(-7));
  object.AddPair("f", std::make_unique<TJSONNumber>(0.5));
  auto array = std::make_unique<TJSONArray>();
  array->Add(std::make_unique<TJSONTrue>());
  array->Add(std::make_unique<TJSONFalse>());
  array->Add(std::make_unique<TJSONNull>());
  array->Add(std::make_unique<TJSONArray>());
  object.AddPair("a", std::move(array));
  object.AddPair("o", std::make_unique<TJSONObject>());
  // Names go through the same escaping as string values, so the quote and the slash here both come
  // out with a backslash.
  object.AddPair("k\"/", "v");
  EXPECT_EQ(ToJSON(object), R"({"s":"x","n":-7,"f":0.5,"a":[true,false,null,[]],"o":{},"k\"\/":"v"})");
  std::string out = "prefix:";
  AppendJSON(out, object);
  EXPECT_EQ(out, "prefix:" + ToJSON(object));
}

// JSON has no form for NaN or infinity, so null keeps the array readable and its positions
// unchanged.
TEST(JSONWriter, NonFiniteNumbersGoOutAsNull) {
  TJSONArray array;
  array.Add(std::make_unique<TJSONNumber>(std::numeric_limits<double>::quiet_NaN()));
  array.Add(std::make_unique<TJSONNumber>(-std::numeric_limits<double>::infinity()));
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus is applied.
  array.Add(std::make_unique<TJSONNumber>(std::int64_t{-9223372036854775807LL - 1}));
  EXPECT_EQ(ToJSON(array), "[null,null,-9223372036854775808]");
}

TEST(JSONWriter, LoneSurrogatesAndPairsAsEscapes) {
  // After the proper pair come a low and then a high surrogate: in that order they form no
  // character, so each must stay an escape of its own.
  const std::u16string units = {u'a', 0xD83D, 0xDE00, 0xDE00, 0xD83D, u'\u00e7'};
  EXPECT_EQ(ToJSON(TJSONString(text::FromUtf16(units))), R"("a\uD83D\uDE00\uDE00\uD83D\u00E7")");
}

}  // namespace
}  // namespace corvalis::json
