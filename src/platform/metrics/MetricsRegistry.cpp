/*
 * Collects metric families, each with a reader function, and turns them into Prometheus text on
 * demand. Registration only stores the reader; Render calls it, so values are as of the render.
 * Histograms count into separate atomic buckets and become cumulative only when their samples are
 * built. Buckets are loaded one after another without a lock, so a render running beside Observe
 * may see an observation in one counter and not yet in another.
 */
#include "platform/metrics/MetricsRegistry.h"

#include <charconv>
#include <cmath>

namespace corvalis::metrics {

namespace {

std::string_view TypeName(TMetricType type) {
  switch (type) {
    case TMetricType::Counter: return "counter";
    case TMetricType::Gauge: return "gauge";
    case TMetricType::Histogram: return "histogram";
  }
  return "untyped";
}

// HELP text escapes only back slash and line feed.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Six significant digits keep the le label short: 0.0025 becomes "0.0025" and 30 becomes "30".
std::string FormatBound(double bound) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, bound, std::chars_format::general, 6).ptr);
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// std::to_chars, not printf: the process runs in the regional locale, whose decimal separator
// may be a comma.
std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[40];
  // Whole numbers below 1e15 are written without exponent or fraction, so 3 gives "3"; others get
  // 17 significant digits, enough to read back the same double, so 0.1 gives
  // "0.10000000000000001".
  const bool whole = value == std::floor(value) && std::fabs(value) < 1e15;
  const auto end = whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0).ptr
                         : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17).ptr;
  return std::string(buffer, end);
}

void THistogram::Observe(std::chrono::microseconds duration) {
  const double seconds = static_cast<double>(duration.count()) / 1e6;
  // A bound belongs to its own bucket, as le demands: 1000 microseconds are 0.001 s, which is not
  // above kBounds[1], so i stops at 1. Beyond the last bound i is kBounds.size(), the extra slot.
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  FCounts[i].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds nothing to the sum, since the cast would turn it into a huge unsigned
  // number; it still counts in the first bucket.
  FSumMicros.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0)),
                       std::memory_order_relaxed);
}

std::vector<TSample> THistogram::Samples(const std::vector<std::pair<std::string, std::string>>& labels) const {
  std::vector<TSample> samples;
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= kBounds.size(); ++i) {
    cumulative += FCounts[i].load(std::memory_order_relaxed);
    auto bucketLabels = labels;
    bucketLabels.emplace_back("le", i < kBounds.size() ? FormatBound(kBounds[i]) : "+Inf");
    samples.push_back({std::move(bucketLabels), static_cast<double>(cumulative), "_bucket"});
  }
  samples.push_back({labels, static_cast<double>(FSumMicros.load(std::memory_order_relaxed)) / 1e6, "_sum"});
  // The running total is reused rather than loaded again, so _count equals the +Inf bucket even
  // while observations arrive.
  samples.push_back({labels, static_cast<double>(cumulative), "_count"});
  return samples;
}

THistogram::TCounts THistogram::Counts() const {
  TCounts counts;
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = FCounts[i].load(std::memory_order_relaxed);
  return counts;
}

double THistogram::Quantile(const TCounts& counts, double q) {
  std::uint64_t total = 0;
  for (const auto count : counts) total += count;
  if (total == 0) return std::nan("");
  const double rank = q * static_cast<double>(total);
  std::uint64_t below = 0;
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    // The first non-empty bucket whose running total reaches the rank holds the quantile; skipping
    // empty ones avoids dividing by zero. With 10 observations, all between 0.005 and 0.01, q 0.5
    // gives rank 5 and 0.005 + 0.005 * 5 / 10 = 0.0075.
    if (counts[i] > 0 && static_cast<double>(below + counts[i]) >= rank) {
      const double lower = i == 0 ? 0 : kBounds[i - 1];
      return lower + (kBounds[i] - lower) * (rank - static_cast<double>(below)) / static_cast<double>(counts[i]);
    }
    below += counts[i];
  }
  return kBounds.back();  // in the bucket above every bound: its lower end, as Prometheus says
}

void TMetricsRegistry::Add(std::string name, std::string help, TMetricType type, TReader reader) {
  FFamilies.push_back({std::move(name), std::move(help), type, std::move(reader)});
}

void TMetricsRegistry::AddValue(std::string name, std::string help, TMetricType type, std::function<double()> read) {
  Add(std::move(name), std::move(help), type, [read = std::move(read)] { return std::vector<TSample>{{{}, read()}}; });
}

std::string TMetricsRegistry::Render() const {
  std::string out;
  for (const TFamily& family : FFamilies) {
    out += "# HELP " + family.Name + " " + EscapeHelp(family.Help) + "\n";
    out += "# TYPE " + family.Name + " " + std::string(TypeName(family.Type)) + "\n";
    for (const TSample& sample : family.Read()) {
      out += family.Name + sample.Suffix;
      if (!sample.Labels.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [label, value] : sample.Labels) {
          if (!first) out += ',';
          first = false;
          out += label + "=\"" + EscapeLabelValue(value) + "\"";
        }
        out += '}';
      }
      out += ' ' + FormatValue(sample.Value) + '\n';
    }
  }
  return out;
}

}  // namespace corvalis::metrics
