#pragma once
// The last minutes of a few series, for the status page: one sample per call of Add (the
// sampler's interval), at most `capacity` kept, the oldest dropped first, so that memory stays
// bounded. Counters are kept as their increase per second since the sample before; the latency
// histogram as its 50th, 90th and 99th percentiles over that interval. Thread-safe: one sampler
// adds while pages read.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/metrics/MetricsRegistry.h"

namespace corvalis::metrics {

struct TStatusSeries {
  std::string Name;
  bool Counter = false;  // kept as a rate per second; otherwise as read (a gauge)
};

class TStatusRing {
public:
  TStatusRing(std::vector<TStatusSeries> series, std::size_t capacity);

  // `values`: one per series, counters as counted so far; `latency`: the histogram's counts so
  // far. The first sample has no rates nor percentiles (null).
  void Add(double unixSeconds, const std::vector<double>& values, const THistogram::TCounts& latency);

  // {"series":["t",<names>,"latency_p50","latency_p90","latency_p99"],"samples":[[...],...]},
  // the samples oldest first, each in the order of "series"; null where a value is unknown.
  std::string Json() const;

private:
  const std::vector<TStatusSeries> FSeries;
  const std::size_t FCapacity;
  mutable std::mutex FLock;
  std::vector<std::vector<double>> FRows;  // a ring: FNext is the oldest once full
  std::size_t FNext = 0;
  double FLastTime = 0;
  std::vector<double> FLastValues;  // empty before the first sample
  THistogram::TCounts FLastLatency{};
};

}  // namespace corvalis::metrics
