#pragma once
// Metrics in the Prometheus text exposition format, version 0.0.4.
//
// A registry holds families in the order they were added; each family reads its samples when
// the registry is rendered, so gauges are read where they live and counters are plain atomics
// owned by whoever counts. Names must match [a-zA-Z_:][a-zA-Z0-9_:]*, label names
// [a-zA-Z_][a-zA-Z0-9_]*; label values are escaped here. Families are added before the first
// Render; Render is thread-safe then (the readers must be too).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalis::metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

struct TSample {
  std::vector<std::pair<std::string, std::string>> Labels;  // name, value
  double Value = 0;
  std::string Suffix = {};  // appended to the family name: "_bucket", "_sum", "_count"
};

enum class TMetricType { Counter, Gauge, Histogram };

// A latency histogram with fixed upper bounds (seconds), up to the call timeout; Observe is
// lock-free.
class THistogram {
public:
  static constexpr std::array<double, 15> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,   0.5,   1,      2.5,   5,    10,    30};
  // Observations per bucket (not cumulative); the last: above every bound.
  using TCounts = std::array<std::uint64_t, kBounds.size() + 1>;

  void Observe(std::chrono::microseconds duration);
  // Cumulative buckets (`labels`, then le="..." and le="+Inf"), then _sum and _count.
  std::vector<TSample> Samples(const std::vector<std::pair<std::string, std::string>>& labels = {}) const;
  TCounts Counts() const;
  // The `q` quantile (0..1) of `counts`, interpolated within its bucket as Prometheus's
  // histogram_quantile does; NaN when `counts` holds nothing.
  static double Quantile(const TCounts& counts, double q);

private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> FCounts{};  // the last: above every bound
  std::atomic<std::uint64_t> FSumMicros{0};
};

class TMetricsRegistry {
public:
  using TReader = std::function<std::vector<TSample>()>;

  void Add(std::string name, std::string help, TMetricType type, TReader reader);
  // A family of one sample without labels.
  void AddValue(std::string name, std::string help, TMetricType type, std::function<double()> read);

  std::string Render() const;

private:
  struct TFamily {
    std::string Name;
    std::string Help;
    TMetricType Type;
    TReader Read;
  };
  std::vector<TFamily> FFamilies;
};

// A label value as the format writes it: back slash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A sample value: integers without a fraction, "+Inf", "NaN".
std::string FormatValue(double value);

}  // namespace corvalis::metrics
