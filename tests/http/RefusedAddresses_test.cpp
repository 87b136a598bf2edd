#include "platform/http/RefusedAddresses.h"

#include <thread>

#include <gtest/gtest.h>

namespace corvalis::http {
namespace {

using namespace std::chrono_literals;

TEST(RefusedAddresses, RemembersForAWhileAndKeepsTheLatestWhenFull) {
  TRefusedAddresses refused(300ms, 2);
  EXPECT_FALSE(refused.Contains("10.0.0.1"));
  refused.Mark("10.0.0.1");
  std::this_thread::sleep_for(2ms);
  refused.Mark("10.0.0.2");
  EXPECT_TRUE(refused.Contains("10.0.0.1"));
  EXPECT_FALSE(refused.Contains("10.0.0.3"));
  refused.Mark("10.0.0.3");  // full: the one whose memory ends soonest goes
  EXPECT_FALSE(refused.Contains("10.0.0.1"));
  EXPECT_TRUE(refused.Contains("10.0.0.2"));
  EXPECT_TRUE(refused.Contains("10.0.0.3"));
  std::this_thread::sleep_for(350ms);
  EXPECT_FALSE(refused.Contains("10.0.0.3"));
}

}  // namespace
}  // namespace corvalis::http
