/*
 * Pins the numbers and names of the field types, so that a member inserted or moved in the
 * enumeration is noticed.
 */
#include "platform/dataset/FieldType.h"

#include <gtest/gtest.h>

namespace corvalis::db {
namespace {

TEST(TFieldType, FiftyTwoMembersInOrder) {
  EXPECT_EQ(ftUnknown, 0);
  EXPECT_EQ(ftString, 1);
  EXPECT_EQ(ftDataSet, 29);
  EXPECT_EQ(ftTimeStamp, 36);
  EXPECT_EQ(ftFMTBcd, 37);
  EXPECT_EQ(ftWideMemo, 39);
  EXPECT_EQ(ftSingle, 51);
  EXPECT_EQ(kFieldTypeCount, 52);
  EXPECT_EQ(FieldTypeName(ftLongWord), "ftLongWord");
  EXPECT_EQ(FieldTypeName(ftSingle), "ftSingle");
  // Values run from 0 to 51, and each must have a name in the table.
  for (int i = 0; i < kFieldTypeCount; ++i) EXPECT_FALSE(FieldTypeName(static_cast<TFieldType>(i)).empty());
}

}  // namespace
}  // namespace corvalis::db
