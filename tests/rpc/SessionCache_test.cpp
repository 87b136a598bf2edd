// What an instance keeps of the shared sessions: never an entry read before a session ended.
#include "platform/rpc/SessionCache.h"

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using Clock = TSessionCache::Clock;

// One fixed instant stands for now throughout, so an entry's age is exact however slowly the tests
// run.
const Clock::time_point kNow = Clock::now();

TSessionCache::TEntry Entry(Clock::time_point lastActivity = kNow) {
  return {"app", {"application"}, lastActivity, true};
}

// Put drops an entry whose generation is no longer current. Ending session B refuses A as well, so
// the generation belongs to the whole cache, not to one session.
TEST(SessionCache, KeepsOnlyWhatNoEndCanHaveOvertaken) {
  // Each case: what happens between taking the generation (a read begins) and Put.
  struct TCase {
    const char* Name;
    void (*Between)(TSessionCache&);
    bool Kept;
  };
  const TCase cases[] = {
      {"nothing", [](TSessionCache&) {}, true},
      {"the same session ended", [](TSessionCache& c) { c.Forget("A"); }, false},
      {"another session ended", [](TSessionCache& c) { c.Forget("B"); }, false},
      {"the table was emptied", [](TSessionCache& c) { c.ForgetAll(); }, false},
      {"the listener was lost", [](TSessionCache& c) { c.Disable(); }, false},
      {"the listener was lost and is back", [](TSessionCache& c) { c.Disable(), c.Enable(); }, false},
  };
  for (const auto& item : cases) {
    TSessionCache cache(1h, 10);
    cache.Enable();
    // Must be taken before Between runs: taken after it, the number would be current again and Put
    // would keep A in every case but the plain Disable.
    const auto generation = cache.Generation();
    item.Between(cache);
    cache.Put("A", Entry(), generation, kNow);
    EXPECT_EQ(cache.Find("A", kNow).has_value(), item.Kept) << item.Name;
  }
}

TEST(SessionCache, ForgetsOnNoticeAndKeepsNothingWhileDisabled) {
  TSessionCache cache(1h, 10);
  // Each Put in this test passes a current generation, so only the disabled state can refuse one.
  cache.Put("A", Entry(), cache.Generation(), kNow);
  EXPECT_FALSE(cache.Find("A", kNow)) << "disabled from the start";
  cache.Enable();
  cache.Put("A", Entry(), cache.Generation(), kNow);
  cache.Put("B", Entry(), cache.Generation(), kNow);
  ASSERT_TRUE(cache.Find("A", kNow));
  EXPECT_EQ(cache.Find("A", kNow)->UserName, "app");
  cache.Forget("A");
  EXPECT_FALSE(cache.Find("A", kNow));
  EXPECT_TRUE(cache.Find("B", kNow));
  cache.Disable();
  EXPECT_FALSE(cache.Find("B", kNow));
  cache.Put("B", Entry(), cache.Generation(), kNow);
  EXPECT_FALSE(cache.Find("B", kNow));
}

TEST(SessionCache, AnExpiredEntryIsNotFoundAndMakesRoomWhenFull) {
  TSessionCache cache(200ms, 2);
  cache.Enable();
  cache.Put("old", Entry(kNow - 300ms), cache.Generation(), kNow);
  cache.Put("A", Entry(), cache.Generation(), kNow);
  EXPECT_FALSE(cache.Find("old", kNow));
  cache.Put("B", Entry(), cache.Generation(), kNow);  // full: the expired one goes
  EXPECT_TRUE(cache.Find("B", kNow));
  // An age equal to the timeout already counts as expired: B was last active exactly 200ms before
  // this time.
  EXPECT_FALSE(cache.Find("B", kNow + 200ms)) << "the timeout has passed";
  cache.Put("C", Entry(), cache.Generation(), kNow);  // full of live ones: not kept
  EXPECT_FALSE(cache.Find("C", kNow));
  EXPECT_EQ(cache.Size(), 2u);

  // Expiry counts from the latest activity written.
  cache.Put("A", Entry(kNow - 300ms), cache.Generation(), kNow);
  // The Put above replaced A although the cache was full, since its key was already there; the
  // activity is now 300ms old, past the 200ms timeout.
  EXPECT_FALSE(cache.Find("A", kNow));
  // The miss above left the entry in place, so moving its activity to kNow takes its age from
  // 300ms to zero and it is found again.
  cache.Marked("A", kNow);
  ASSERT_TRUE(cache.Find("A", kNow));
  EXPECT_TRUE(cache.Find("A", kNow)->Used);
}

}  // namespace
}  // namespace corvalis::rpc
