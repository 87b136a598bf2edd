/*
 * Checks that parsing keeps what the text said, and where it refuses. Most tests parse a text,
 * then look at the value tree or write it back with ToJSON, so they rely on the writer's escaping
 * as well. The rest check the limits on nesting depth and number of values, the errors for bad
 * input, and the memory a long string takes.
 */
#include "platform/json/JSONParser.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/json/JSONWriter.h"
#include "support/PeakMemory.h"

namespace corvalis::json {
namespace {

// Numbers keep their own text: 1.50 would lose its zero and the 23-digit integer its last digits
// if they were rebuilt from a double.
TEST(JSONParser, KeepsOrderRepeatsAndNumberTexts) {
  auto value = ParseJSONValue(R"( {"b":1.50,"a":[1E2,-0,12345678901234567890123],"b":"x","":null} )");
  EXPECT_EQ(ToJSON(*value), R"({"b":1.50,"a":[1E2,-0,12345678901234567890123],"b":"x","":null})");
  auto& object = value->As<TJSONObject>();
  EXPECT_EQ(object.Count(), 4u);
  EXPECT_DOUBLE_EQ(object.GetValue("b")->As<TJSONNumber>().AsDouble(), 1.5);
}

// A long string with escapes all along (Base64 lines, "\r\n" and "\/") is held once: its room
// is taken once for the rest of the input, and the parsed value keeps it without a copy.
TEST(JSONParser, ALongStringWithEscapesIsHeldOnce) {
  std::string json = "[\"";
  while (json.size() < (16u << 20)) json += std::string(74, 'A') + "\\/\\r\\n";
  json += "\"]";
  // Started once the text is built, so that the input does not count in the rise.
  const testing::TPeakMemory peak;
  const auto value = ParseJSONValue(json);
  const std::size_t length = value->As<TJSONArray>().Items(0).As<TJSONString>().Str().size();
  // Each round adds 80 bytes of JSON, 74 letters and three two-byte escapes, which decode to 77.
  // The 4 bytes taken off are the brackets and quotes.
  EXPECT_EQ(length, (json.size() - 4) / 80 * 77);
  if (testing::kPeakMemoryMeaningful) {
    // One copy of the decoded string is about 77/80 of the text, so 1.1 leaves room for one and
    // not for a second.
    EXPECT_LE(peak.RiseMiB(), 1.1 * static_cast<double>(json.size()) / (1 << 20));
  }
  std::printf("[ figures  ] %zu bytes of JSON text, a string of %zu: peak +%.1f MiB\n", json.size(), length,
              peak.RiseMiB());
}

TEST(JSONParser, DecodesEscapesAndKeepsLoneSurrogates) {
  const struct {
    const char* json;
    const char* text;       // the decoded string
    const char* rewritten;  // what the writer puts back on the wire
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t", R"("a\"\\\/\b\f\n\r\t")"},
      {R"("\u00e7\u00C7")", "çÇ", R"("\u00E7\u00C7")"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
      {R"("\uD83D")", "\xED\xA0\xBD", R"("\uD83D")"},
      {R"("x\uDE00\uD83Dy")", "x\xED\xB8\x80\xED\xA0\xBDy", R"("x\uDE00\uD83Dy")"},
      {R"("\uD83D\u0041")",
       "\xED\xA0\xBD"
       "A",
       R"("\uD83DA")"},
      {R"("\\uD800")", "\\uD800", R"("\\uD800")"},
      {R"("é raw")", "é raw", R"("\u00E9 raw")"},
  };
  for (const auto& c : cases) {
    auto value = ParseJSONValue(c.json);
    EXPECT_EQ(value->As<TJSONString>().Str(), c.text) << c.json;
    EXPECT_EQ(ToJSON(*value), c.rewritten) << c.json;
  }
  // Names are decoded in the same way as string values.
  auto object = ParseJSONValue(R"({"\uDC00k":1})");
  EXPECT_EQ(object->As<TJSONObject>().Pairs(0).Name(), "\xED\xB0\x80k");
}

TEST(JSONParser, RefusesInvalidInputWithAClearError) {
  // The byte FF occurs nowhere in UTF-8; its second case puts it after an escape, where the string
  // is already being decoded.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "nul", "[1] x", "\"\\x\"", "{\"a\":1,}", "// c\n1",
                          "\"\xFF\"", "\"\\uD800\xFF\"", "'a'", "\"a\nb\""}) {
    try {
      ParseJSONValue(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const EJSONParseError& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid JSON at offset"), std::string::npos);
    }
  }
}

TEST(JSONParser, BoundsTheNestingDepth) {
  const std::string ok = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
  EXPECT_EQ(ToJSON(*ParseJSONValue(ok)), ok);
  const std::string deep = std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']');
  EXPECT_THROW(ParseJSONValue(deep), EJSONParseError);
}

// Every value counts one against the limit, containers included; one past it is refused.
TEST(JSONParser, BoundsTheNumberOfValues) {
  // The object with "_parameters" counts 7: itself, the array and its five elements. The name adds
  // nothing.
  const struct {
    const char* Text;
    std::size_t Values;
  } cases[] = {
      {"0", 1}, {"[]", 1}, {"[0,0,0]", 4}, {"{\"_parameters\":[0,\"a\",null,true,{}]}", 7}, {"[\"\\ud800\"]", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_NO_THROW(ParseJSONValue(c.Text, c.Values));
    EXPECT_THROW(ParseJSONValue(c.Text, c.Values - 1), EJSONTooManyValues);
  }
  std::string zeros = "[0";
  for (int i = 0; i < 1000000; ++i) zeros += ",0";
  zeros += "]";
  try {
    ParseJSONValue(zeros, 1000);
    ADD_FAILURE() << "no error";
  } catch (const EJSONTooManyValues& error) {
    EXPECT_TRUE(std::string(error.what()).ends_with(": more than 1000 values")) << error.what();
  }
}

TEST(JSONParser, ScalarsAtTheTop) {
  EXPECT_EQ(ParseJSONValue("true")->Kind(), TJSONKind::True);
  EXPECT_EQ(ParseJSONValue(" null ")->Kind(), TJSONKind::Null);
  EXPECT_EQ(ParseJSONValue("-1.25e-3")->As<TJSONNumber>().Text(), "-1.25e-3");
}

}  // namespace
}  // namespace corvalis::json
