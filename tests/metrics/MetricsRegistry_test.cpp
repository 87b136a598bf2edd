#include "platform/metrics/MetricsRegistry.h"

#include <gtest/gtest.h>

namespace corvalis::metrics {
namespace {

TEST(MetricsRegistry, RendersFamiliesInOrderWithEscapedLabels) {
  TMetricsRegistry registry;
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
  for (int micros : {100, 500, 501, 3000, 4'000'000}) histogram.Observe(std::chrono::microseconds(micros));
  const auto samples = histogram.Samples();
  ASSERT_EQ(samples.size(), THistogram::kBounds.size() + 3);
  EXPECT_EQ(samples[0].Labels[0].second, "0.0005");
  EXPECT_EQ(samples[0].Value, 2);  // 100 and 500 µs: a bound is inclusive
  EXPECT_EQ(samples[1].Value, 3);
  EXPECT_EQ(samples[3].Value, 4);  // le 0.005
  EXPECT_EQ(samples[THistogram::kBounds.size() - 1].Value, 4);
  EXPECT_EQ(samples[THistogram::kBounds.size()].Labels[0].second, "+Inf");
  EXPECT_EQ(samples[THistogram::kBounds.size()].Value, 5);
  EXPECT_EQ(samples[THistogram::kBounds.size() + 1].Suffix, "_sum");
  EXPECT_DOUBLE_EQ(samples[THistogram::kBounds.size() + 1].Value, 4.004101);
  EXPECT_EQ(samples[THistogram::kBounds.size() + 2].Suffix, "_count");
  EXPECT_EQ(samples[THistogram::kBounds.size() + 2].Value, 5);
}

}  // namespace
}  // namespace corvalis::metrics
