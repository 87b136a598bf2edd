/*
 * Checks the text a registry renders from its callbacks, how numbers are written, and how a
 * histogram turns durations into buckets, samples and quantiles. Observe adds to separate bucket
 * counts, Samples adds these up into cumulative values, and Quantile works on the separate counts.
 */
#include "platform/metrics/MetricsRegistry.h"

#include <cmath>

#include <gtest/gtest.h>

namespace corvalis::metrics {
namespace {

TEST(MetricsRegistry, RendersFamiliesInOrderWithEscapedLabels) {
  TMetricsRegistry registry;
  // Help text escapes line breaks and backslashes; label values below escape quotes as well.
  registry.AddValue("a_total", "Things.\nMore \\ text", TMetricType::Counter, [] { return 3.0; });
  registry.Add("b", "Labelled.", TMetricType::Gauge, [] {
    return std::vector<TSample>{{{{"name", "x\"y\\z\nw"}}, 1.5}, {{{"name", "plain"}, {"other", "v"}}, -2}};
  });
  EXPECT_EQ(registry.Render(),
            "# HELP a_total Things.\\nMore \\\\ text\n"
            "# TYPE a_total counter\n"
            "a_total 3\n"
            "# HELP b Labelled.\n"
            "# TYPE b gauge\n"
            "b{name=\"x\\\"y\\\\z\\nw\"} 1.5\n"
            "b{name=\"plain\",other=\"v\"} -2\n");
}

TEST(MetricsRegistry, ValuesKeepTheirPrecision) {
  // 0.1 shows all 17 significant digits, enough to read the same double back, while whole numbers
  // stay short.
  const struct {
    double Value;
    const char* Text;
  } cases[] = {{0, "0"},
               {42, "42"},
               {1765821955.25, "1765821955.25"},
               {0.1, "0.10000000000000001"},
               {1.0 / 0.0, "+Inf"},
               {-1.0 / 0.0, "-Inf"}};
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.Value), c.Text);
}

TEST(Histogram, BucketsAreCumulativeAndEndWithInf) {
  THistogram histogram;
  // 501 µs is just past the first bound and falls in the second bucket. 40 s is above the highest
  // bound, so only +Inf counts it.
  for (int micros : {100, 500, 501, 3000, 40'000'000}) histogram.Observe(std::chrono::microseconds(micros));
  const auto samples = histogram.Samples();
  // One sample per bound, then +Inf, _sum and _count.
  ASSERT_EQ(samples.size(), THistogram::kBounds.size() + 3);
  EXPECT_EQ(samples[0].Labels[0].second, "0.0005");
  EXPECT_EQ(samples[0].Value, 2);  // 100 and 500 µs: a bound is inclusive
  EXPECT_EQ(samples[1].Value, 3);
  EXPECT_EQ(samples[3].Value, 4);  // le 0.005
  EXPECT_EQ(samples[THistogram::kBounds.size() - 1].Value, 4);
  EXPECT_EQ(samples[THistogram::kBounds.size()].Labels[0].second, "+Inf");
  EXPECT_EQ(samples[THistogram::kBounds.size()].Value, 5);
  EXPECT_EQ(samples[THistogram::kBounds.size() + 1].Suffix, "_sum");
  // 100 + 500 + 501 + 3000 µs is 0.004101 s, plus 40 s.
  EXPECT_DOUBLE_EQ(samples[THistogram::kBounds.size() + 1].Value, 40.004101);
  EXPECT_EQ(samples[THistogram::kBounds.size() + 2].Suffix, "_count");
  EXPECT_EQ(samples[THistogram::kBounds.size() + 2].Value, 5);
}

TEST(Histogram, TheBoundsReachTheCallTimeout) {
  EXPECT_EQ(THistogram::kBounds.back(), 30);
  THistogram histogram;
  histogram.Observe(std::chrono::seconds(20));
  EXPECT_EQ(histogram.Counts()[THistogram::kBounds.size() - 1], 1u);  // le="30", not +Inf
}

TEST(Histogram, QuantilesInterpolateWithinTheirBucket) {
  // Buckets not named stay zero.
  auto counts = [](std::initializer_list<std::pair<std::size_t, std::uint64_t>> buckets) {
    THistogram::TCounts result{};
    for (const auto& [bucket, count] : buckets) result[bucket] = count;
    return result;
  };
  // Example for the second case: the 90th percentile of 10 is the 9th. Five lie below the bucket,
  // so it is 4/5 into it: 0.001 + 0.8 * 0.0015 = 0.0022. The first bucket starts at 0. Above the
  // highest bound there is no upper end to interpolate to, so the bound itself is given.
  const struct {
    const char* Name;
    THistogram::TCounts Counts;
    double Q;
    double Expected;
  } cases[] = {
      {"all in the first bucket, the median halfway", counts({{0, 10}}), 0.5, 0.00025},
      {"half in (0.001, 0.0025]: the 90th percentile at 0.8 of it", counts({{0, 5}, {2, 5}}), 0.9, 0.0022},
      {"the top of the second bucket", counts({{0, 5}, {1, 5}}), 1.0, 0.001},
      {"above every bound: the highest bound", counts({{THistogram::kBounds.size(), 4}}), 0.5, 30},
  };
  for (const auto& c : cases) EXPECT_NEAR(THistogram::Quantile(c.Counts, c.Q), c.Expected, 1e-9) << c.Name;
  // Without observations there is no quantile. NaN equals nothing, itself included, so it needs
  // its own check.
  EXPECT_TRUE(std::isnan(THistogram::Quantile(THistogram::TCounts{}, 0.5)));
}

}  // namespace
}  // namespace corvalis::metrics
