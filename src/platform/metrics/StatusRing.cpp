/*
 * Keeps the latest samples of a set of series in a bounded number of rows and writes them as one
 * JSON object, oldest first. Add turns counter totals into per-second rates and latency counts
 * into percentiles of the interval since the previous call, so it keeps that call's raw values.
 * Add and Json take the same lock around the rows.
 */
#include "platform/metrics/StatusRing.h"

#include <charconv>
#include <cmath>

namespace corvalis::metrics {

namespace {

constexpr double kPercentiles[] = {0.5, 0.9, 0.99};

// std::to_chars: the regional locale's decimal separator must not reach the JSON.
void AppendNumber(std::string& out, double value, std::chars_format format, int precision) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, format, precision).ptr);
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

TStatusRing::TStatusRing(std::vector<TStatusSeries> series, std::size_t capacity)
    : FSeries(std::move(series)), FCapacity(capacity) {
  FRows.reserve(capacity);
}

void TStatusRing::Add(double unixSeconds, const std::vector<double>& values, const THistogram::TCounts& latency) {
  std::vector<double> row;
  row.reserve(1 + FSeries.size() + std::size(kPercentiles));
  row.push_back(unixSeconds);
  std::lock_guard lock(FLock);
  const double elapsed = FLastValues.empty() ? 0 : unixSeconds - FLastTime;
  for (std::size_t i = 0; i < FSeries.size(); ++i) {
    // A series for which no value was passed gets NaN, which Json writes as null.
    const double value = i < values.size() ? values[i] : std::nan("");
    // A gauge goes in as it is; a counter becomes a rate: 100, then 160 after 30 s, gives 2.
    // Without an earlier sample, without elapsed time or when the total fell, the rate is NaN.
    if (!FSeries[i].Counter) row.push_back(value);
    else if (elapsed <= 0 || value < FLastValues[i]) row.push_back(std::nan(""));
    else row.push_back((value - FLastValues[i]) / elapsed);
  }
  THistogram::TCounts interval{};
  for (std::size_t i = 0; i < interval.size(); ++i)
    interval[i] = latency[i] >= FLastLatency[i] ? latency[i] - FLastLatency[i] : 0;
  for (const double q : kPercentiles)
    row.push_back(FLastValues.empty() ? std::nan("") : THistogram::Quantile(interval, q));
  FLastTime = unixSeconds;
  FLastValues = values;
  FLastValues.resize(FSeries.size(), std::nan(""));
  FLastLatency = latency;
  if (FCapacity == 0) return;
  if (FRows.size() < FCapacity) FRows.push_back(std::move(row));
  else FRows[FNext] = std::move(row);
  // With capacity 3 the third row brings FNext back to 0, so the fourth replaces the oldest and
  // leaves FNext at 1, where Json then starts.
  FNext = (FNext + 1) % FCapacity;
}

std::string TStatusRing::Json() const {
  std::string out = "{\"series\":[\"t\"";
  for (const auto& series : FSeries) {
    out += ',';
    AppendString(out, series.Name);
  }
  out += ",\"latency_p50\",\"latency_p90\",\"latency_p99\"],\"samples\":[";
  std::lock_guard lock(FLock);
  const std::size_t oldest = FRows.size() < FCapacity ? 0 : FNext;
  for (std::size_t n = 0; n < FRows.size(); ++n) {
    const auto& row = FRows[(oldest + n) % FRows.size()];
    out += n ? ",[" : "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      // Six significant digits would turn a Unix time of 1700000000 into 1.7e+09, so the time is
      // written in fixed notation with milliseconds.
      if (i == 0) AppendNumber(out, row[i], std::chars_format::fixed, 3);
      else AppendNumber(out, row[i], std::chars_format::general, 6);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace corvalis::metrics
