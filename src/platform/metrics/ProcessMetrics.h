#pragma once
// The standard process_* series every Prometheus client library exports, read from /proc when
// the metrics are rendered: process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds.
#include <chrono>

#include "platform/metrics/MetricsRegistry.h"

namespace corvalis::metrics {

// The resident set of this process now (0 when it cannot be read).
double ResidentMemoryBytes();

void RegisterProcessMetrics(TMetricsRegistry& registry, std::chrono::system_clock::time_point started);

}  // namespace corvalis::metrics
