/*
 * Checks that UTF-16 with unpaired surrogates survives the trip through bytes, although the result
 * is not valid UTF-8.
 */
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

namespace corvalis::text {
namespace {

TEST(Utf16, RoundTripsLoneSurrogatesAndPairs) {
  // D83D DE00 is a pair; the DE00 D83D after it stands in the wrong order, so both are lone.
  const std::u16string units = {u'a', 0xD83D, 0xDE00, 0xDE00, 0xD83D, u'\u00e7'};
  const std::string text = FromUtf16(units);
  EXPECT_EQ(ToUtf16(text), units);
  EXPECT_FALSE(IsValidUtf8(text));
  EXPECT_TRUE(IsValidUtf8("a\xF0\x9F\x98\x80\xC3\xA7"));
}

}  // namespace
}  // namespace corvalis::text
