/*
 * Tests how a single field converts, checks and refuses values. Most tests use a table of one
 * field with a record being inserted, so that setters are allowed, write through one accessor and
 * read through another. The last test covers the static pair IsStoredFor and ConvertForStorage,
 * which work from a field definition without a table.
 */
#include "platform/dataset/Field.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/dataset/MemTable.h"

namespace corvalis::db {
namespace {

// One record in insert state over one field of the given type.
struct OneField {
  // Append leaves the new record unposted, which keeps the setters usable. The field starts null.
  explicit OneField(TFieldType type, bool readOnly = false)
      : Table({TFieldDef{.Name = "F", .DataType = type, .ReadOnly = readOnly}}) {
    Table.Open();
    Table.Append();
  }
  TField& F() { return Table.Fields(0); }
  TMemTable Table;
};

// A null field reads as the empty value of the type asked for and does not throw. For dates that
// is TDateTime(), not an error.
TEST(TField, NullFieldsReadAsEmptyValues) {
  for (TFieldType type : {ftString, ftInteger, ftBoolean, ftFloat, ftCurrency, ftFMTBcd, ftDateTime, ftBlob}) {
    OneField t(type);
    EXPECT_TRUE(t.F().IsNull());
    EXPECT_EQ(t.F().AsString(), "");
    if (type != ftBlob && type != ftDateTime) {
      EXPECT_EQ(t.F().AsInteger(), 0);
      EXPECT_EQ(t.F().AsFloat(), 0.0);
    }
    EXPECT_EQ(t.F().AsDateTime(), TDateTime());
    EXPECT_FALSE(t.F().AsBoolean());
    EXPECT_TRUE(t.F().AsBytes().empty());
    EXPECT_EQ(t.F().AsSQLTimeStamp(), TSQLTimeStamp());
  }
}

TEST(TField, SettersConvertToTheStorageKind) {
  OneField i(ftInteger);
  i.F().SetAsString("42");
  EXPECT_EQ(i.F().AsInteger(), 42);
  EXPECT_EQ(i.F().AsString(), "42");
  // The whole text must be a number, and a fraction is refused instead of rounded.
  EXPECT_THROW(i.F().SetAsString("4x"), EDatabaseError);
  EXPECT_THROW(i.F().SetAsFloat(42.5), EDatabaseError);
  EXPECT_EQ(i.F().AsInteger(), 42);  // a rejected value changes nothing

  OneField b(ftBoolean);
  b.F().SetAsBoolean(true);
  // A boolean reads as 1 or 0 when asked for an integer, and its text is accepted in capitals.
  EXPECT_EQ(b.F().AsInteger(), 1);
  b.F().SetAsString("FALSE");
  EXPECT_FALSE(b.F().AsBoolean());

  OneField s(ftSingle);
  s.F().SetAsFloat(0.1);
  // Storage in single precision changes 0.1, so the expected value is the float widened again and
  // not the double 0.1.
  EXPECT_EQ(s.F().AsFloat(), static_cast<double>(0.1f));

  OneField c(ftCurrency);
  // 12.34567 is 123456.7 units of a ten-thousandth, kept as 123457, which reads as 12.3457.
  c.F().SetAsFloat(12.34567);
  EXPECT_EQ(c.F().AsCurrency().Units, 123457);
  EXPECT_EQ(c.F().AsString(), "12.3457");

  OneField d(ftFMTBcd);
  d.F().SetAsFloat(0.0165);
  EXPECT_EQ(d.F().AsBCD().ToString(), "0.0165");
  // These 31 digits are more than a double can carry, so the text must reach the decimal directly.
  d.F().SetAsString("123456789012345678901234567890.5");
  EXPECT_EQ(d.F().AsString(), "123456789012345678901234567890.5");

  OneField date(ftDate);
  // A date field drops the time of day. A time field drops the day, leaving the time on day zero
  // just as EncodeTime gives it.
  date.F().SetAsDateTime(TDateTime::EncodeDateTime(2024, 6, 28, 12, 44, 44, 0));
  EXPECT_EQ(date.F().AsDateTime(), TDateTime::EncodeDate(2024, 6, 28));
  OneField time(ftTime);
  time.F().SetAsString("2024-06-28 12:44:44");
  EXPECT_EQ(time.F().AsDateTime(), TDateTime::EncodeTime(12, 44, 44, 0));
}

TEST(TField, RangesOfTheSmallIntegerTypes) {
  const struct {
    TFieldType type;
    std::int64_t low, high;
  } cases[] = {
      {ftSmallint, -32768, 32767}, {ftShortint, -128, 127},       {ftByte, 0, 255},
      {ftWord, 0, 65535},          {ftLongWord, 0, 4294967295LL}, {ftInteger, INT32_MIN, INT32_MAX},
  };
  // Both ends must be accepted and their outer neighbours refused. The neighbours still fit the
  // 64-bit argument, so it is the field's own range that refuses them: 256 for ftByte, -129 for
  // ftShortint.
  for (const auto& c : cases) {
    OneField t(c.type);
    t.F().SetAsLargeInt(c.low);
    t.F().SetAsLargeInt(c.high);
    EXPECT_EQ(t.F().AsLargeInt(), c.high);
    EXPECT_THROW(t.F().SetAsLargeInt(c.low - 1), EDatabaseError) << FieldTypeName(c.type);
    EXPECT_THROW(t.F().SetAsLargeInt(c.high + 1), EDatabaseError) << FieldTypeName(c.type);
  }
}

TEST(TField, BlobStreamsAndReadOnly) {
  OneField blob(ftBlob);
  // The explicit length 3 is needed because the first byte is zero and would otherwise end the
  // string.
  std::istringstream in(std::string("\x00\x7f\xff", 3));
  blob.F().LoadFromStream(in);
  std::ostringstream out;
  blob.F().SaveToStream(out);
  EXPECT_EQ(out.str(), std::string("\x00\x7f\xff", 3));

  // The record is in insert state, so the refusal comes from the read-only flag alone.
  OneField ro(ftString, true);
  EXPECT_THROW(ro.F().SetAsString("x"), EDatabaseError);
  EXPECT_TRUE(ro.F().IsNull());
}

TEST(TField, WritesNeedEditOrInsertState) {
  TMemTable table({TFieldDef{.Name = "F", .DataType = ftString}});
  table.Open();
  // AppendRow leaves its row posted, so the write below finds neither edit nor insert state.
  table.AppendRow({std::string("a")});
  EXPECT_THROW(table.Fields(0).SetAsString("b"), EDatabaseError);
  EXPECT_EQ(table.Fields(0).AsString(), "a");
}

// True means the value already has the form the field stores. A value that merely could be
// converted gives false: the 1.5 for ftSingle, or the moment for ftDate, whose time would be cut.
// Null counts as stored for a string field but not for a nested dataset. One millisecond before
// year 1 is outside the range.
TEST(TField, IsStoredForOnlyWhenConversionWouldKeepTheValue) {
  const TDateTime moment = TDateTime::EncodeDateTime(2024, 5, 1, 10, 30, 0, 0);
  struct Case {
    TFieldType Type;
    TFieldValue Value;
    bool Stored;
  };
  const Case cases[] = {
      {ftString, std::string("texto"), true},
      {ftString, std::int64_t{5}, false},
      {ftString, TFieldValue(), true},
      {ftLargeint, std::int64_t{5}, true},
      {ftLongWord, std::int64_t{-1}, false},  // range checked by the conversion
      {ftInteger, std::int32_t{5}, false},
      {ftSmallint, std::int32_t{40000}, false},
      {ftFloat, 1.5, true},
      {ftSingle, 1.5, false},
      {ftBoolean, true, true},
      {ftFMTBcd, TBcd::Parse("1.25"), true},
      {ftFMTBcd, 1.25, false},
      {ftCurrency, TCurrency{12500}, true},
      {ftDateTime, moment, true},
      {ftDate, moment, false},
      {ftTime, moment, false},
      {ftDateTime, TDateTime::FromMSecs(TDateTime::EncodeDate(1, 1, 1).MSecs() - 1), false},
      {ftDataSet, TFieldValue(), false},
  };
  for (const Case& c : cases) {
    const TFieldDef def{.Name = "F", .DataType = c.Type};
    // index() names the variant's alternative, which tells apart cases with the same field type.
    EXPECT_EQ(TField::IsStoredFor(def, c.Value), c.Stored) << FieldTypeName(c.Type) << " " << c.Value.index();
    if (c.Stored) {
      // A true answer promises that conversion returns the value unchanged.
      EXPECT_EQ(TField::ConvertForStorage(def, c.Value), c.Value) << FieldTypeName(c.Type);
    }
  }
}

}  // namespace
}  // namespace corvalis::db
