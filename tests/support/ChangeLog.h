#pragma once
// The journal a TMemTable of (integer ID, string NAME) holds after one edit, one deletion and one
// insertion, checked the same way wherever such a journal is made or carried.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/dataset/MemTable.h"

namespace corvalis::testing {

// Expects three changes in this order: the record named "n2" renamed `edited`, the record
// `deletedId` deleted and the record `insertedId` inserted. Another count is a fatal failure of
// this function; a caller that goes on to read the changes wraps it in ASSERT_NO_FATAL_FAILURE.
inline void ExpectEditDeleteInsert(const std::vector<const db::TRowData*>& changes, const std::string& edited,
                                   std::int32_t deletedId, std::int32_t insertedId) {
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]->RowState, db::TRowState::rsModified);
  EXPECT_EQ(std::get<std::string>(changes[0]->Original[1]), "n2");
  EXPECT_EQ(std::get<std::string>(changes[0]->Current[1]), edited);
  EXPECT_EQ(changes[1]->RowState, db::TRowState::rsDeleted);
  EXPECT_EQ(std::get<std::int32_t>(changes[1]->Original[0]), deletedId);
  EXPECT_EQ(changes[2]->RowState, db::TRowState::rsInserted);
  EXPECT_EQ(std::get<std::int32_t>(changes[2]->Current[0]), insertedId);
}

}  // namespace corvalis::testing
