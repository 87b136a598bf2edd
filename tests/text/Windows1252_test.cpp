#include "platform/text/Windows1252.h"

#include <gtest/gtest.h>

namespace corvalis::text {
namespace {

TEST(Windows1252Test, ConvertsEveryKindOfByte) {
  const struct {
    const char* Input;
    const char* Utf8;
  } cases[] = {
      {"plain <b>ASCII</b>", "plain <b>ASCII</b>"},
      {"\xE7", "\xC3\xA7"},                                                  // ç
      {"a\xE3o", "a\xC3\xA3o"},                                              // ã
      {"\x80", "\xE2\x82\xAC"},                                              // €
      {"\x99", "\xE2\x84\xA2"},                                              // ™
      {"\x9F", "\xC5\xB8"},                                                  // Ÿ
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined: C1 controls
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Windows1252ToUtf8(c.Input), c.Utf8) << c.Input;
}

// Back to the code page: what it cannot hold becomes "?" per UTF-16 code unit.
TEST(Windows1252Test, FromUtf8ReplacesWhatTheCodePageLacks) {
  EXPECT_EQ(Utf8ToWindows1252("€\xC2\x81ç"), "\x80\x81\xE7");
  EXPECT_EQ(Utf8ToWindows1252("a\xF0\x9F\x98\x80"
                              "b"),
            "a??b");
  EXPECT_EQ(Utf8ToWindows1252("\xE2\x82\xAC\xC5\xB8\xCE\xA9"), "\x80\x9F?");  // € Ÿ Ω
}

// Into one reused string, longer texts before shorter ones: ASCII runs of eight and more bytes
// around what is not ASCII, at every place within an eight-byte group.
TEST(Windows1252Test, IntoAReusedStringGivesEachTextAlone) {
  const struct {
    std::string Utf8;
    std::string Ansi;
  } cases[] = {
      {"0123456789a\xC3\xA7\xC3\xA3o0123456789 longer than the rest",
       "0123456789a\xE7\xE3o0123456789 longer than the rest"},
      {"abcdefgh\xE2\x82\xAC", "abcdefgh\x80"},
      {"abcdefg\xF0\x9F\x98\x80hijklmnopq", "abcdefg??hijklmnopq"},
      {"\xFF"
       "abcdefghij",
       "?abcdefghij"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"", ""},
  };
  std::string out;
  for (const auto& c : cases) {
    Utf8ToWindows1252(c.Utf8, out);
    EXPECT_EQ(out, c.Ansi) << c.Utf8;
  }
}

TEST(Windows1252Test, KeepsNulBytes) {
  EXPECT_EQ(Windows1252ToUtf8(std::string_view("a\0\xE9", 3)), std::string("a\0\xC3\xA9", 4));
}

}  // namespace
}  // namespace corvalis::text
