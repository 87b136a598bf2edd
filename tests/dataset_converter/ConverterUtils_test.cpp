/*
 * Tests the small helpers that turn field settings and values into JSON conventions: hints read
 * from a field's origin text, date texts with their parsers, and lower-case member names. Apart
 * from the hint test, which needs a field to carry the origin, the helpers are called directly on
 * values and texts.
 */
#include "dataset_converter/ConverterUtils.h"

#include <gtest/gtest.h>

#include "TestTables.h"
#include "platform/json/JSONWriter.h"

namespace corvalis::dataset_converter {
namespace {

using namespace testing;
using db::TDateTime;

TEST(Hints, TrimControlsAndIgnoreAsciiCase) {
  // Spaces and control characters are removed at both ends only, and the rest must match a hint as
  // a whole, so "Integer x" is no hint. Each origin is read by both functions, and a word meant
  // for one is Unknown to the other.
  const struct {
    std::string origin;
    TBooleanHint boolean;
    TNestedHint nested;
  } cases[] = {
      {"Boolean", TBooleanHint::Boolean, TNestedHint::Unknown},
      {"BOOLEAN", TBooleanHint::Boolean, TNestedHint::Unknown},
      {"  boolean", TBooleanHint::Boolean, TNestedHint::Unknown},
      {"Integer", TBooleanHint::Integer, TNestedHint::Unknown},
      {"\t\r\nINTEGER\x01 ", TBooleanHint::Integer, TNestedHint::Unknown},
      {" jsonarray ", TBooleanHint::Unknown, TNestedHint::JSONArray},
      {"JSONObject", TBooleanHint::Unknown, TNestedHint::JSONObject},
      {"unknown", TBooleanHint::Unknown, TNestedHint::Unknown},
      {"NCM.CODIGO", TBooleanHint::Unknown, TNestedHint::Unknown},
      {"Integer x", TBooleanHint::Unknown, TNestedHint::Unknown},
      {"", TBooleanHint::Unknown, TNestedHint::Unknown},
  };
  // One boolean field is enough for both functions, as the nested hint is read from the origin
  // without a nested dataset.
  auto table = Table({Def("F", db::ftBoolean)});
  for (const auto& c : cases) {
    table->Fields(0).SetOrigin(c.origin);
    EXPECT_EQ(BooleanFieldHint(table->Fields(0)), c.boolean) << c.origin;
    EXPECT_EQ(NestedFieldHint(table->Fields(0)), c.nested) << c.origin;
  }
}

TEST(DateTexts, FormatsWithFixedSeparators) {
  const TDateTime moment = TDateTime::EncodeDateTime(2024, 6, 28, 7, 4, 9, 999);
  EXPECT_EQ(FormatJSONDateTime(moment), "2024-06-28 07:04:09");  // fraction dropped, not rounded
  EXPECT_EQ(FormatJSONDate(moment), "2024-06-28");
  EXPECT_EQ(FormatJSONDate(TDateTime::EncodeDate(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(json::ToJSON(*BooleanToJSONValue(true)), "true");
  EXPECT_EQ(json::ToJSON(*BooleanToJSONValue(false)), "false");
}

// The parsers take digits from fixed places and do not look at the separators. In a full moment
// the year is at characters 0 to 3, the month at 5 and 6, the day at 8 and 9, the hour at 11 and
// 12, the minute at 14 and 15 and the second at 17 and 18. Text after the last piece is ignored,
// which is why ".999Z" and " whatever" pass.
TEST(DateTexts, FixedPositionParsers) {
  const TDateTime moment = TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 0);
  EXPECT_EQ(ParseJSONDateTime("2024-06-28 12:44:44"), moment);
  EXPECT_EQ(ParseJSONDateTime("2024/06/28T12.44.44.999Z"), moment);
  EXPECT_EQ(ParseJSONDate("2024-06-28 whatever"), TDateTime::EncodeDate(2024, 6, 28));
  EXPECT_EQ(ParseJSONTime("12:44:44"), TDateTime::EncodeTime(12, 44, 44, 0));
  // A date alone is refused here because the places of the time are missing. So is "12:44" below,
  // which has no seconds.
  for (const char* bad :
       {"2024-06-28", "2024-13-01 00:00:00", "2024-02-30 00:00:00", "2024-06-28 24:00:00", "abcd-06-28 00:00:00", ""})
    EXPECT_THROW(ParseJSONDateTime(bad), db::EConvertError) << bad;
  for (const char* bad : {"24:00:00", "12:60:00", "1x:00:00", "12:44"})
    EXPECT_THROW(ParseJSONTime(bad), db::EConvertError) << bad;
  EXPECT_THROW(ParseJSONDate("2024-13-01"), db::EConvertError);
}

// In UTF-8 the middle dot takes two bytes, the euro sign three and the emoji four. After "2024"
// and a dot the month therefore starts at byte 6 but still at character 5. Counting characters
// also decides the failures: "2 " is no day, and a date with two dots has 12 bytes but only 10
// characters.
TEST(DateTexts, PositionsCountCharactersNotBytes) {
  const struct {
    // A function pointer lets one table serve all three parsers.
    TDateTime (*Parse)(std::string_view);
    const char* Text;
    TDateTime Expected;
  } cases[] = {
      {ParseJSONDateTime, "2024\u00B706\u00B728 12:44:44", TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 0)},
      {ParseJSONDateTime, "2024\u00B706\u00B728\u00B712\u00B744\u00B744",
       TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 0)},
      {ParseJSONDateTime,
       "2024\u20AC06\u20AC28T12\U0001F600"
       "44\U0001F600"
       "44",
       TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 0)},
      {ParseJSONDate, "2024\u00B706\u00B728", TDateTime::EncodeDate(2024, 6, 28)},
      {ParseJSONTime, "12\u00B744\u00B744", TDateTime::EncodeTime(12, 44, 44, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Parse(c.Text), c.Expected) << c.Text;
  // A piece that a wide separator would have moved still fails as a piece.
  for (const char* bad : {"2024\u00B706\u00B72 12:44:44", "2024-06\u00B7\u00B728 12:44:44", "2024\u00B706\u00B728"})
    EXPECT_THROW(ParseJSONDateTime(bad), db::EConvertError) << bad;
}

TEST(MemberNames, LowerCaseWithUnicodeAndLocaleRules) {
  const json::TFormatSettings neutral = PointSettings();
  const json::TFormatSettings turkish{".", ":", "dd.mm.yyyy", "tr_TR"};
  EXPECT_EQ(MemberName("DATA_ULTIMA_ATUALIZACAO", neutral), "data_ultima_atualizacao");
  EXPECT_EQ(MemberName("Codigo", neutral), "codigo");
  // Accented capitals are lowered too, although each takes two bytes.
  EXPECT_EQ(MemberName("DESCRIÇÃO_ÁGUA", CommaSettings()), "descrição_água");
  EXPECT_EQ(MemberName("ΣΟΦΙΑ", neutral), "σοφια");
  EXPECT_EQ(MemberName("TITLE", turkish), "t\u0131tle");
  EXPECT_EQ(MemberName("", neutral), "");
}

}  // namespace
}  // namespace corvalis::dataset_converter
