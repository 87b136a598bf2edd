/*
 * Adds samples at given times to a ring and compares its JSON: gauges as they are, rates and
 * percentiles from the difference to the sample before.
 */
#include "platform/metrics/StatusRing.h"

#include <gtest/gtest.h>

namespace corvalis::metrics {
namespace {

THistogram::TCounts Latency(std::uint64_t fast, std::uint64_t slow) {
  THistogram::TCounts counts{};
  counts[0] = fast;  // up to 0.5 ms
  counts[8] = slow;  // (0.1 s, 0.25 s]
  return counts;
}

TEST(StatusRing, KeepsGaugesRatesAndPercentilesOfEachInterval) {
  // True marks a running total shown as a rate: (60 - 50) / 5 s = 2. The first sample has no
  // predecessor, hence null. In the last interval only the 100 slow ones are new, so the median is
  // 0.1 + 0.5 * 0.15 = 0.175.
  TStatusRing ring({{"requests", true}, {"open", false}}, 10);
  ring.Add(100, {50, 3}, Latency(10, 0));
  ring.Add(105, {60, 4}, Latency(20, 0));    // 10 fast in 5 s
  ring.Add(110, {60, 2}, Latency(20, 100));  // 100 slow
  EXPECT_EQ(ring.Json(),
            "{\"series\":[\"t\",\"requests\",\"open\",\"latency_p50\",\"latency_p90\",\"latency_p99\"],"
            "\"samples\":[[100.000,null,3,null,null,null],"
            "[105.000,2,4,0.00025,0.00045,0.000495],"
            "[110.000,0,2,0.175,0.235,0.2485]]}");
}

TEST(StatusRing, KeepsOnlyTheLastSamples) {
  TStatusRing ring({{"open", false}}, 3);
  // With room for 3, samples 1 and 2 drop out.
  for (int i = 1; i <= 5; ++i) ring.Add(i, {static_cast<double>(i)}, THistogram::TCounts{});
  const std::string json = ring.Json();
  EXPECT_NE(json.find("\"samples\":[[3.000,3,"), std::string::npos) << json;
  EXPECT_NE(json.find("[5.000,5,null,null,null]]}"), std::string::npos) << json;
  EXPECT_EQ(json.find("[2.000"), std::string::npos) << json;
}

}  // namespace
}  // namespace corvalis::metrics
