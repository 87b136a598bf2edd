// The reply cache: kept by key and state, made once for callers that ask at the same time,
// bounded by its bytes with the least recently used going first, and its validators.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/rpc/ETagInParts.h"
#include "platform/rpc/ReplyCache.h"
#include "support/PeakMemory.h"

namespace corvalis::rpc {
namespace {

// Counts the replies made; each reply's text names its key and how many were made before.
struct TMaker {
  std::atomic<int> Made{0};
  TReplyCache::TMake For(const std::string& text) {
    return [this, text] { return text + "#" + std::to_string(Made++); };
  }
};

std::string Gunzip(const std::string& gzip) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(ReplyCache, KeptByKeyAndStateAndDroppedWhenTheStateChanges) {
  TReplyCache cache({}, [] { return std::string("s1"); });
  TMaker maker;
  EXPECT_EQ(*cache.Get("s1", "NCM\n\"todos\"", maker.For("a"))->Plain().Body, "a#0");
  EXPECT_EQ(*cache.Get("s1", "NCM\n\"todos\"", maker.For("a"))->Plain().Body, "a#0");  // kept
  EXPECT_EQ(*cache.Get("s1", "NCM\n\"atualizados\"", maker.For("b"))->Plain().Body, "b#1");
  EXPECT_EQ(*cache.Get("s1", "TIPI\n\"todos\"", maker.For("c"))->Plain().Body, "c#2");
  // Another state: every reply made again, the old ones gone.
  EXPECT_EQ(*cache.Get("s2", "NCM\n\"todos\"", maker.For("a"))->Plain().Body, "a#3");
  EXPECT_EQ(cache.Counts().Entries, 1u);
  EXPECT_EQ(*cache.Get("s2", "NCM\n\"atualizados\"", maker.For("b"))->Plain().Body, "b#4");
  const auto counts = cache.Counts();
  EXPECT_EQ(counts.Hits, 1u);
  EXPECT_EQ(counts.Made, 5u);
}

// Find: only what is kept for that state, making and dropping nothing.
TEST(ReplyCache, FindGivesOnlyAReplyKeptForThatState) {
  TReplyCache cache({}, [] { return std::string("s1"); });
  TMaker maker;
  EXPECT_EQ(cache.Find("s1", "k"), nullptr);
  const auto made = cache.Get("s1", "k", maker.For("a"));
  EXPECT_EQ(cache.Find("s1", "k"), made);
  EXPECT_EQ(cache.Find("s1", "other"), nullptr);
  EXPECT_EQ(cache.Find("s2", "k"), nullptr);
  EXPECT_EQ(cache.Find("s1", "k"), made);  // another state asked for drops nothing
  const auto counts = cache.Counts();
  EXPECT_EQ(counts.Hits, 2u);
  EXPECT_EQ(counts.Made, 1u);
}

TEST(ReplyCache, ATimeToLiveMakesTheReplyAgainOnceItHasPassed) {
  // How a database that cannot tell its changes is kept: one state, and a time to live.
  TReplyCache cache({.TimeToLive = std::chrono::seconds(1)}, [] { return std::string(); });
  TMaker maker;
  EXPECT_EQ(*cache.Get("", "k", maker.For("a"))->Plain().Body, "a#0");
  EXPECT_EQ(*cache.Get("", "k", maker.For("a"))->Plain().Body, "a#0");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(*cache.Get("", "k", maker.For("a"))->Plain().Body, "a#1");
}

TEST(ReplyCache, NoStateOrNoRoomKeepsNothing) {
  EXPECT_FALSE(TReplyCache({}, [] { return std::optional<std::string>(); }).State());
  EXPECT_FALSE(TReplyCache({.MaxBytes = 0}, [] { return std::string("s"); }).State());
  EXPECT_EQ(TReplyCache({}, [] { return std::string("s"); }).State(), "s");
}

TEST(ReplyCache, BoundedByBytesLeastRecentlyUsedFirstAndTooLargeServedNotKept) {
  TReplyCache cache({.MaxBytes = 3 * 1400}, [] { return std::string("s"); });
  TMaker maker;
  const std::string big(1000, 'x');
  for (const char* key : {"a", "b", "c"}) cache.Get("s", key, maker.For(big));
  EXPECT_EQ(cache.Counts().Entries, 3u);
  cache.Get("s", "a", maker.For(big));  // a used again: b is now the oldest
  cache.Get("s", "d", maker.For(big));
  const auto counts = cache.Counts();
  EXPECT_EQ(counts.Entries, 3u);
  EXPECT_LE(counts.Bytes, 3u * 1400);
  const int made = maker.Made;
  cache.Get("s", "a", maker.For(big));
  cache.Get("s", "c", maker.For(big));
  EXPECT_EQ(maker.Made, made);  // kept
  cache.Get("s", "b", maker.For(big));
  EXPECT_EQ(maker.Made, made + 1);  // evicted, made again

  const auto huge = cache.Get("s", "huge", maker.For(std::string(5000, 'y')));
  EXPECT_EQ(huge->Plain().Body->size(), 5000u + 2);
  EXPECT_LE(cache.Counts().Bytes, 3u * 1400);
  cache.Get("s", "huge", maker.For(std::string(5000, 'y')));
  EXPECT_EQ(maker.Made, made + 3);  // not kept: made each time
}

// What the bound counts is what the cache holds: long keys (each held once) fill it no further
// than their bytes allow.
TEST(ReplyCache, LongKeysAreHeldWithinTheBound) {
  constexpr std::size_t kMiB = 1 << 20;
  TReplyCache cache({.MaxBytes = 32 * kMiB}, [] { return std::string("s"); });
  TMaker maker;
  const testing::TPeakMemory peak;
  for (int i = 0; i < 160; ++i)
    cache.Get("s", std::string(kMiB, static_cast<char>('a' + i % 26)) + std::to_string(i), maker.For("r"));
  EXPECT_EQ(cache.Counts().Entries, 31u);
  if (testing::kPeakMemoryMeaningful) {
    EXPECT_LE(peak.RiseMiB(), 40.0);
  }
}

TEST(ReplyCache, TheGzippedFormCountsInTheBound) {
  TReplyCache cache({.MaxBytes = 1 << 20}, [] { return std::string("s"); });
  TMaker maker;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  const auto reply = cache.Get("s", "k", maker.For(text));
  const std::size_t before = cache.Counts().Bytes;
  const TReplyForm& gzip = cache.Gzipped("k", reply);
  EXPECT_EQ(Gunzip(*gzip.Body), *reply->Plain().Body);
  EXPECT_EQ(cache.Counts().Bytes, before + gzip.Body->size());
  EXPECT_EQ(&cache.Gzipped("k", reply), &gzip);  // made once
  EXPECT_EQ(cache.Counts().Bytes, before + gzip.Body->size());
  EXPECT_NE(gzip.ETag, reply->Plain().ETag);
}

TEST(ReplyCache, CallersAskingAtOnceShareOneReply) {
  TReplyCache cache({}, [] { return std::string("s"); });
  constexpr int kCallers = 8;
  std::atomic<int> made{0};
  std::atomic<bool> release{false};
  // The first caller's make waits until every other caller waits for its reply.
  const auto make = [&] {
    ++made;
    while (!release) std::this_thread::yield();
    return std::string("table");
  };
  std::vector<std::shared_ptr<const TKeptReply>> replies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { replies[i] = cache.Get("s", "NCM", make); });
  while (cache.Counts().Shared < kCallers - 1) std::this_thread::yield();
  release = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(made, 1);
  for (const auto& reply : replies) EXPECT_EQ(reply.get(), replies[0].get());  // one buffer for all
}

TEST(ReplyCache, AFailureIsThrownAndNotKept) {
  TReplyCache cache({}, [] { return std::string("s"); });
  EXPECT_THROW(cache.Get("s", "k", []() -> std::string { throw std::runtime_error("db down"); }), std::runtime_error);
  EXPECT_EQ(*cache.Get("s", "k", [] { return std::string("ok"); })->Plain().Body, "ok");
}

TEST(ReplyCache, StrongETagsAndIfNoneMatch) {
  const std::string tag = StrongETag("{\"result\":[null]}");
  EXPECT_EQ(tag, StrongETag("{\"result\":[null]}"));
  EXPECT_NE(tag, StrongETag("{\"result\":[]}"));
  ASSERT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  const struct {
    std::string Header;
    bool Names;
  } cases[] = {
      {tag, true},
      {"W/" + tag, true},
      {"\"x\", " + tag, true},
      {"\"x\" ,\t" + tag + " , \"y\"", true},
      {"*", true},
      {" * ", true},
      {"\"x\"", false},
      {"", false},
      {tag.substr(1, 32), false},  // unquoted
      {tag + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NoneMatchNames(c.Header, tag), c.Names) << c.Header;
}

TEST(ETagInParts, TheJoinedTextAndItsETagAreThoseOfTheWholeText) {
  const std::string big(300 * 1024, 'x');
  const struct {
    const char* Name;
    std::vector<std::string> Parts;
    std::string Last;
  } cases[] = {
      {"only the last part", {}, "{\"result\":[]}"},
      {"empty parts between", {"{\"result\":[", "", "1,2"}, "]}"},
      {"long parts", {big, big + "y"}, "z"},
      {"everything empty", {"", ""}, ""},
  };
  for (const auto& c : cases) {
    TETagInParts hashed(16);
    std::string whole;
    for (const auto& part : c.Parts) {
      hashed.Add(part);
      whole += part;
    }
    whole += c.Last;
    const TMadeReply made = hashed.Finish(c.Last);
    EXPECT_EQ(made.Body, whole) << c.Name;
    EXPECT_EQ(made.ETag, StrongETag(whole)) << c.Name;
    EXPECT_EQ(TKeptReply(made).Plain().ETag, StrongETag(whole)) << c.Name;
  }
}

TEST(ETagInParts, AMakingThatFailsEndsItsThread) {
  TETagInParts hashed(0);
  hashed.Add("part");
}  // destroyed without Finish: joins, leaks nothing

}  // namespace
}  // namespace corvalis::rpc
