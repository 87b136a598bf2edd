/*
 * Checks which texts parse as a session id: 32 characters, digits and capital A to F, with
 * everything else giving an empty optional. A freshly made random id must come back equal through
 * the same parser.
 */
#include "platform/rpc/SessionId.h"

#include <string>

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

TEST(SessionId, OnlyTheFormRandomMakesNamesASession) {
  const struct {
    std::string Text;
    bool Id;
  } cases[] = {
      {"0123456789ABCDEF0123456789ABCDEF", true},
      {"0123456789abcdef0123456789abcdef", false},  // lower case is never made
      {"0123456789ABCDEF0123456789ABCDE", false},
      {"0123456789ABCDEF0123456789ABCDEF0", false},
      {"0123456789ABCDEF0123456789ABCDEG", false},
      {std::string(32, ' '), false},
      {"", false},
      {std::string(100000, 'A'), false},
      {std::string("\xff\xfe") + std::string(30, '0'), false},
  };
  for (const auto& c : cases) {
    const auto id = TSessionId::Parse(c.Text);
    // The message is cut to 40 characters so that a failure on the 100000-character row stays
    // readable.
    EXPECT_EQ(id.has_value(), c.Id) << c.Text.substr(0, 40);
    if (id) {
      EXPECT_EQ(id->Text(), c.Text);
    }
  }
  const auto made = TSessionId::Random();
  EXPECT_EQ(TSessionId::Parse(made.Text()), made);
}

}  // namespace
}  // namespace corvalis::rpc
