/*
 * Gives a registry the process_* series, with readers that ask the operating system when the
 * registry renders; only the start time is fixed beforehand. The readers share no state, so each
 * render queries its sources anew. A failed query yields 0 rather than an error, so one unreadable
 * source does not stop the others from being reported.
 */
#include "platform/metrics/ProcessMetrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace corvalis::metrics {

namespace {

double CpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// /proc/self/statm: the total program size and the resident set, in pages.
std::pair<double, double> VirtualAndResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return {0, 0};
  // statm counts pages, so both figures are scaled by the page size: 2500 pages of 4096 bytes are
  // 10240000 bytes.
  const auto pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  return {pages * pageSize, resident * pageSize};
}

double OpenFds() {
  double count = 0;
  std::error_code ec;
  // The error_code overloads keep a failed open or step from throwing; the loop then simply ends.
  for (std::filesystem::directory_iterator entry("/proc/self/fd", ec), end; !ec && entry != end; entry.increment(ec))
    ++count;
  return count > 0 ? count - 1 : 0;  // less the one the listing itself holds open
}

double MaxFds() {
  rlimit limit{};
  // An unlimited soft limit is reported as 0, the same as a failed query.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<double>(limit.rlim_cur);
}

}  // namespace

double ResidentMemoryBytes() { return VirtualAndResidentBytes().second; }

void RegisterProcessMetrics(TMetricsRegistry& registry, std::chrono::system_clock::time_point started) {
  registry.AddValue("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                    TMetricType::Counter, CpuSeconds);
  registry.AddValue("process_resident_memory_bytes", "Resident memory size in bytes.", TMetricType::Gauge,
                    ResidentMemoryBytes);
  registry.AddValue("process_virtual_memory_bytes", "Virtual memory size in bytes.", TMetricType::Gauge,
                    [] { return VirtualAndResidentBytes().first; });
  registry.AddValue("process_open_fds", "Number of open file descriptors.", TMetricType::Gauge, OpenFds);
  registry.AddValue("process_max_fds", "Maximum number of open file descriptors.", TMetricType::Gauge, MaxFds);
  // The start time is turned into seconds once, here, and the reader returns that copy at each
  // render.
  registry.AddValue("process_start_time_seconds", "Start time of the process since the Unix epoch, in seconds.",
                    TMetricType::Gauge,
                    [seconds = std::chrono::duration<double>(started.time_since_epoch()).count()] { return seconds; });
}

}  // namespace corvalis::metrics
