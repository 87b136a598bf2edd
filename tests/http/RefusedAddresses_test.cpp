/*
 * Tests a memory of addresses that is limited in time and in number: the constructor takes how
 * long a mark lasts and how many addresses fit. The tests pass the time to Mark and Contains
 * themselves, so nothing sleeps and expiry can be checked to the millisecond.
 */
#include "platform/http/RefusedAddresses.h"

#include <gtest/gtest.h>

namespace corvalis::http {
namespace {

using namespace std::chrono_literals;

TEST(RefusedAddresses, RemembersForAWhileAndKeepsTheLatestWhenFull) {
  const auto t0 = TRefusedAddresses::Clock::now();
  TRefusedAddresses refused(300ms, 2);
  EXPECT_FALSE(refused.Contains("10.0.0.1", t0));
  refused.Mark("10.0.0.1", t0);
  refused.Mark("10.0.0.2", t0 + 2ms);
  EXPECT_TRUE(refused.Contains("10.0.0.1", t0 + 2ms));
  EXPECT_FALSE(refused.Contains("10.0.0.3", t0 + 2ms));
  refused.Mark("10.0.0.3", t0 + 2ms);  // full: the one whose memory ends soonest goes
  EXPECT_FALSE(refused.Contains("10.0.0.1", t0 + 2ms));
  EXPECT_TRUE(refused.Contains("10.0.0.2", t0 + 2ms));
  EXPECT_TRUE(refused.Contains("10.0.0.3", t0 + 2ms));
  EXPECT_TRUE(refused.Contains("10.0.0.3", t0 + 301ms));
  // Marked at 2 ms for 300 ms, the address is forgotten at exactly 302 ms: the end itself no
  // longer counts.
  EXPECT_FALSE(refused.Contains("10.0.0.3", t0 + 302ms));
}

TEST(RefusedAddresses, AMarkAgainExtendsTheMemoryAndForgottenAddressesGoFirstWhenFull) {
  const auto t0 = TRefusedAddresses::Clock::now();
  TRefusedAddresses refused(100ms, 2);
  refused.Mark("10.0.0.1", t0);
  refused.Mark("10.0.0.2", t0 + 50ms);
  refused.Mark("10.0.0.1", t0 + 90ms);  // remembered until t0 + 190ms now
  EXPECT_TRUE(refused.Contains("10.0.0.1", t0 + 150ms));
  EXPECT_FALSE(refused.Contains("10.0.0.2", t0 + 150ms));
  refused.Mark("10.0.0.3", t0 + 160ms);  // full: the forgotten 10.0.0.2 goes, not 10.0.0.1
  EXPECT_TRUE(refused.Contains("10.0.0.1", t0 + 160ms));
  EXPECT_TRUE(refused.Contains("10.0.0.3", t0 + 160ms));
  EXPECT_FALSE(refused.Contains("10.0.0.2", t0 + 160ms));
}

}  // namespace
}  // namespace corvalis::http
