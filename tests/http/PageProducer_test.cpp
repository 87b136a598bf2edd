/*
 * Checks template expansion in two layers. ExpandTags turns a text with <#name ...> tags into
 * output by calling a handler for each tag, and TPageProducer finds a template file, decodes it to
 * UTF-8 and passes its tags to OnHTMLTag. The string cases need no files; the producer cases write
 * their templates into a temporary folder first.
 */
#include "platform/http/PageProducer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"

namespace corvalis::http {
namespace {

// Writes each tag as [name|p1=v1|p2=v2] so that the parsed parts are visible.
std::string ShowTag(std::string_view name, const TagParams& params) {
  std::string out = "[" + std::string(name);
  // Parameters appear in the order they were parsed, and a flag without a value still shows its
  // equals sign, as in [tag|flag=].
  for (const auto& [key, value] : params) out += "|" + key + "=" + value;
  return out + "]";
}

// A tag ends at the first > outside quotes, so b='p>q' keeps its >. A quote in the middle of an
// unquoted value is plain text (don't), and a tag that never ends is copied as it stands instead
// of reaching the handler.
TEST(ExpandTagsTest, ReplacesTagsAndCopiesEverythingElse) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"no tags at all", "no tags at all"},
      {"<#host>", "[host]"},
      {"a<#host>b<#port>c", "a[host]b[port]c"},
      {"<p>x < y</p> <# >", "<p>x < y</p> []"},
      {"<#HOST>", "[HOST]"},
      {"<#tag a=1 b=two>", "[tag|a=1|b=two]"},
      {"<#tag  a=1\r\n\tb=2 >", "[tag|a=1|b=2]"},
      {"<#tag a=\"x y\" b='p>q'>", "[tag|a=x y|b=p>q]"},
      {"<#tag title=don't>", "[tag|title=don't]"},
      {"<#tag flag>", "[tag|flag=]"},
      {"<#tag a=\"\">", "[tag|a=]"},
      {"<#>", "[]"},
      {"<a href=\"<#url>\">", "<a href=\"[url]\">"},
      {"text <#unterminated", "text <#unterminated"},
      {"<#ok> then <#tag a=\"open", "[ok] then <#tag a=\"open"},
      {"<<#host>>", "<[host]>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandTags(c.Text, ShowTag), c.Expected) << c.Text;
}

TEST(ExpandTagsTest, WithoutHandlerTagsVanish) { EXPECT_EQ(ExpandTags("a<#host>b<#x y=1>c", nullptr), "abc"); }

// Inserted text that happens to contain <# must not cause another lookup; otherwise data could be
// taken for template tags.
TEST(ExpandTagsTest, ReplacementTextIsNotExpandedAgain) {
  EXPECT_EQ(ExpandTags("a<#x>b", [](auto, const auto&) { return std::string("<#y>"); }), "a<#y>b");
}

TEST(ExpandTagsTest, TagParamValueLooksUpNamesIgnoringCase) {
  // WIDTH fits both of the first two entries, and the earlier one, 10, wins. An empty value and a
  // missing name give the same empty result.
  const TagParams params = {{"Width", "10"}, {"width", "20"}, {"alt", ""}};
  EXPECT_EQ(TagParamValue(params, "WIDTH"), "10");
  EXPECT_EQ(TagParamValue(params, "alt"), "");
  EXPECT_EQ(TagParamValue(params, "missing"), "");
}

class PageProducerTest : public ::testing::Test {
protected:
  corvalis::testing::TempFolder FFolder;
};

TEST_F(PageProducerTest, ReadsRelativeTemplateFromBaseFolderAfreshOnEveryCall) {
  FFolder.Write("templates/page.html", "<h1><#title></h1>");
  TPageProducer producer("templates/page.html", FFolder.Path());
  producer.OnHTMLTag = [](std::string_view name, const TagParams&) { return "T:" + std::string(name); };
  EXPECT_EQ(producer.HTMLFile(), FFolder.Path() / "templates/page.html");
  EXPECT_EQ(producer.Content(), "<h1>T:title</h1>");
  // The same producer is used again after the file changes; a template kept from the first call
  // would still give <h1>T:title</h1>.
  FFolder.Write("templates/page.html", "<p><#other></p>");
  EXPECT_EQ(producer.Content(), "<p>T:other</p>");
}

TEST_F(PageProducerTest, AbsoluteTemplatePathIgnoresBaseFolder) {
  const auto file = FFolder.Write("abs.html", "abs");
  // The base folder does not exist, so the read succeeds only when the absolute path stands alone.
  EXPECT_EQ(TPageProducer(file, "/nonexistent").Content(), "abs");
}

// Without the full mark EF BB BF the bytes are taken as Windows-1252: E7 becomes C3 A7, and 80
// becomes the euro sign E2 82 AC. EF BB alone is therefore two characters.
TEST_F(PageProducerTest, DecodesByByteOrderMark) {
  const struct {
    // The first literal is split after \xBF because a hex escape would otherwise swallow the
    // letter a as one more digit.
    std::string Bytes;
    std::string Expected;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "a\xC3\xA7\xC3\xA3o <#x>",
       "a\xC3\xA7\xC3\xA3o [x]"},                                       // UTF-8, mark dropped
      {"a\xE7\xE3o \x80 <#x>", "a\xC3\xA7\xC3\xA3o \xE2\x82\xAC [x]"},  // Windows-1252
      {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},                                 // not a whole mark
      {"", ""},
  };
  for (const auto& c : cases) {
    FFolder.Write("t.html", c.Bytes);
    TPageProducer producer("t.html", FFolder.Path());
    producer.OnHTMLTag = ShowTag;
    EXPECT_EQ(producer.Content(), c.Expected);
  }
}

TEST_F(PageProducerTest, MissingTemplateFailsNamingTheFile) {
  // Built outside the try block: construction accepts a missing file, and the error comes from
  // Content().
  const TPageProducer producer("templates/reversestring.html", FFolder.Path());
  try {
    producer.Content();
    FAIL() << "no exception";
  } catch (const ETemplateOpenError& error) {
    const std::string message = error.what();
    // The message must hold the path joined with the base folder, not just the relative name
    // given.
    EXPECT_NE(message.find((FFolder.Path() / "templates/reversestring.html").string()), std::string::npos) << message;
  }
}

TEST_F(PageProducerTest, FolderInPlaceOfTemplateFails) {
  // On some platforms a folder can be opened like a file and fails only when read, so it needs a
  // case apart from the missing file.
  std::filesystem::create_directories(FFolder.Path() / "dir.html");
  EXPECT_THROW(TPageProducer("dir.html", FFolder.Path()).Content(), ETemplateOpenError);
}

}  // namespace
}  // namespace corvalis::http
