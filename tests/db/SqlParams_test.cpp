/*
 * Checks how ParseSql finds :name parameters in a statement and how Rewrite puts numbered
 * placeholders in their place. Names are matched without regard to case and kept as first written.
 * By default a repeated name gets the same number again.
 */
#include "platform/db/SqlParams.h"

#include <gtest/gtest.h>

namespace corvalis::db {
namespace {

struct ParseCase {
  const char* Text;
  std::vector<std::string> Names;
  const char* Positional;  // Rewrite("$")
};

class SqlParamsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SqlParamsParse, FindsNamesOutsideLiteralsAndCommentsAndRewrites) {
  const auto& c = GetParam();
  const TParsedSql parsed = ParseSql(c.Text);
  EXPECT_EQ(parsed.Names, c.Names);
  EXPECT_EQ(parsed.Rewrite("$"), c.Positional);
  EXPECT_EQ(parsed.Text, c.Text);  // the text itself is kept
}

// A colon right after a letter, a digit or another colon starts no parameter, which keeps 10:30,
// a:b and x::int as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlParamsParse,
    ::testing::Values(
        ParseCase{"where :todos_registros = 0\nor :TODOS_REGISTROS = 1 and :Todos_Registros = 1\n",
                  {"todos_registros"},
                  "where $1 = 0\nor $1 = 1 and $1 = 1\n"},
        ParseCase{"select :a, :b, :a", {"a", "b"}, "select $1, $2, $1"},
        ParseCase{"select ':no', \":no\", 'it''s :no', :yes", {"yes"}, "select ':no', \":no\", 'it''s :no', $1"},
        ParseCase{"select x::int from t where y = :y", {"y"}, "select x::int from t where y = $1"},
        ParseCase{"-- :no\nselect /* :no */ :yes", {"yes"}, "-- :no\nselect /* :no */ $1"},
        ParseCase{"select 10:30, a:b from t", {}, "select 10:30, a:b from t"},
        ParseCase{"where uf = :uf", {"uf"}, "where uf = $1"}));

TEST(SqlParams, PerOccurrenceNumbering) {
  const TParsedSql parsed = ParseSql("a :x b :y c :X");
  // With true each occurrence gets its own number, so :X becomes :p3 although it is the same
  // parameter as :x. Occurrences[2].Param leads back to index 0, the value to bind there.
  EXPECT_EQ(parsed.Rewrite(":p", true), "a :p1 b :p2 c :p3");
  ASSERT_EQ(parsed.Occurrences.size(), 3u);
  EXPECT_EQ(parsed.Occurrences[2].Param, 0u);
  EXPECT_EQ(parsed.IndexOf("Y"), 1);
  EXPECT_EQ(parsed.IndexOf("z"), -1);
}

}  // namespace
}  // namespace corvalis::db
