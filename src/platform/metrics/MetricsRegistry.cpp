#include "platform/metrics/MetricsRegistry.h"

#include <cmath>
#include <cstdio>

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

std::string FormatBound(double bound) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", bound);
  return buffer;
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

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[40];
  if (value == std::floor(value) && std::fabs(value) < 1e15) std::snprintf(buffer, sizeof buffer, "%.0f", value);
  else std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

void THistogram::Observe(std::chrono::microseconds duration) {
  const double seconds = static_cast<double>(duration.count()) / 1e6;
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  FCounts[i].fetch_add(1, std::memory_order_relaxed);
  FSumMicros.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0)),
                       std::memory_order_relaxed);
}

std::vector<TSample> THistogram::Samples() const {
  std::vector<TSample> samples;
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= kBounds.size(); ++i) {
    cumulative += FCounts[i].load(std::memory_order_relaxed);
    samples.push_back(
        {{{"le", i < kBounds.size() ? FormatBound(kBounds[i]) : "+Inf"}}, static_cast<double>(cumulative), "_bucket"});
  }
  samples.push_back({{}, static_cast<double>(FSumMicros.load(std::memory_order_relaxed)) / 1e6, "_sum"});
  samples.push_back({{}, static_cast<double>(cumulative), "_count"});
  return samples;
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
