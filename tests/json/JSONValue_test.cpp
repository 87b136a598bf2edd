/*
 * Checks the value tree on its own, built by hand and without the parser. Objects and arrays own
 * their children through unique_ptr, and the tests read them back by name, index or checked cast.
 * Text and boolean conversions take format settings, so the same value can read differently under
 * another decimal separator.
 */
#include "platform/json/JSONValue.h"

#include <gtest/gtest.h>

#include "platform/json/JSONWriter.h"

namespace corvalis::json {
namespace {

TEST(TJSONObject, KeepsInsertionOrderAndRepeatedNames) {
  TJSONObject object;
  object.AddPair("b", std::make_unique<TJSONNumber>(1));
  object.AddPair("a", "x");
  object.AddPair("b", std::make_unique<TJSONNumber>(2));
  EXPECT_EQ(ToJSON(object), R"({"b":1,"a":"x","b":2})");
  ASSERT_NE(object.GetValue("b"), nullptr);
  EXPECT_EQ(object.GetValue("b")->Value(), "1");  // the first pair counts
  EXPECT_EQ(object.GetValue("B"), nullptr);       // exact, case-sensitive
}

// AddPair silently ignores an empty name or a null value, so a caller must look at Count to
// notice. AppendPair takes the empty name, which a parsed text may contain.
TEST(TJSONObject, EmptyNameOrAbsentValueAddsNothing) {
  TJSONObject object;
  object.AddPair("", std::make_unique<TJSONNull>());
  object.AddPair("a", std::unique_ptr<TJSONValue>());
  object.AddPair("", "text");
  EXPECT_EQ(object.Count(), 0u);
  object.AppendPair("", std::make_unique<TJSONNull>());  // the parser's form keeps it
  EXPECT_EQ(ToJSON(object), R"({"":null})");
}

TEST(TJSONValue, ValueTextPerKind) {
  const TFormatSettings comma{",", ".", "dd/mm/yyyy", "pt_BR"};
  EXPECT_EQ(TJSONString("a b").Value(comma), "a b");
  EXPECT_EQ(TJSONNumber(42).Value(comma), "42");
  EXPECT_EQ(TJSONNumber(1.5).Value(comma), "1,5");
  EXPECT_EQ(TJSONNumber(1.5).Value(TFormatSettings::Invariant()), "1.5");
  // FromText takes a text and its number: "1E2" shows as 100, taken from the number, while "-0"
  // keeps a sign that the 0 passed with it does not have.
  EXPECT_EQ(TJSONNumber::FromText("1E2", 100)->Value(comma), "100");
  EXPECT_EQ(TJSONNumber::FromText("-0", 0)->Value(comma), "-0");
  EXPECT_EQ(TJSONTrue().Value(), "true");
  EXPECT_EQ(TJSONFalse().Value(), "false");
  EXPECT_EQ(TJSONNull().Value(), "null");
  EXPECT_EQ(TJSONObject().Value(), "");
  EXPECT_EQ(TJSONArray().Value(), "");
}

// A string converts if it is "true" or "false" in whatever case, or a number in the given
// settings, where non-zero is true. With the comma, "0,5" is 0.5 and so true. Null, objects and
// arrays have no boolean value, which differs from false.
TEST(TJSONValue, BooleanConversion) {
  const TFormatSettings comma{",", ":", "dd/mm/yyyy", ""};
  struct Case {
    std::unique_ptr<TJSONValue> value;
    std::optional<bool> expected;
  };
  // Filled one by one because an initializer list would have to copy the unique_ptr in each case.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<TJSONTrue>(), true});
  cases.push_back({std::make_unique<TJSONFalse>(), false});
  cases.push_back({std::make_unique<TJSONString>("FALSE"), false});
  cases.push_back({std::make_unique<TJSONString>("tRuE"), true});
  cases.push_back({std::make_unique<TJSONString>("0"), false});
  cases.push_back({std::make_unique<TJSONString>("-2"), true});
  cases.push_back({std::make_unique<TJSONString>("0,5"), true});
  cases.push_back({std::make_unique<TJSONString>("0.5"), std::nullopt});  // not the regional form
  cases.push_back({std::make_unique<TJSONString>("yes"), std::nullopt});
  cases.push_back({std::make_unique<TJSONString>(""), std::nullopt});
  cases.push_back({std::make_unique<TJSONNumber>(0), false});
  cases.push_back({std::make_unique<TJSONNumber>(0.25), true});
  cases.push_back({std::make_unique<TJSONNull>(), std::nullopt});
  cases.push_back({std::make_unique<TJSONObject>(), std::nullopt});
  cases.push_back({std::make_unique<TJSONArray>(), std::nullopt});
  for (const Case& c : cases) EXPECT_EQ(c.value->TryAsBoolean(comma), c.expected) << ToJSON(*c.value);
}

TEST(TJSONValue, CheckedCastAndClone) {
  auto array = std::make_unique<TJSONArray>();
  array->Add(std::make_unique<TJSONNumber>(5));
  array->Add(std::make_unique<TJSONObject>());
  array->Items(1).As<TJSONObject>().AddPair("k", "v");
  // As throws on a wrong kind, while TryAs returns null, for callers that expect a mismatch.
  EXPECT_THROW(array->Items(0).As<TJSONObject>(), EInvalidCast);
  EXPECT_EQ(array->Items(0).TryAs<TJSONObject>(), nullptr);
  auto copy = array->Clone();
  // Changes a nested object after the copy was made: a clone that shared its children would show
  // "z" below.
  array->Items(1).As<TJSONObject>().AddPair("z", "changed");
  EXPECT_EQ(ToJSON(*copy), R"([5,{"k":"v"}])");
}

}  // namespace
}  // namespace corvalis::json
