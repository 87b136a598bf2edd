/*
 * Renders the metrics of the running test process and checks them against what must hold for it,
 * such as a given start time and one more descriptor after opening a file.
 */
#include "platform/metrics/ProcessMetrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvalis::metrics {
namespace {

// The value of an unlabelled sample of `name` in `text`; -1 when it is not there.
double Value(const std::string& text, const std::string& name) {
  // The line break before and the blank after match the whole name at the start of a line, which
  // skips the HELP and TYPE lines.
  const auto at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

TEST(ProcessMetrics, ReadThisProcess) {
  TMetricsRegistry registry;
  RegisterProcessMetrics(registry, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  const std::string before = registry.Render();
  EXPECT_GT(Value(before, "process_resident_memory_bytes"), 1e6);
  EXPECT_GT(Value(before, "process_virtual_memory_bytes"), Value(before, "process_resident_memory_bytes"));
  EXPECT_GT(Value(before, "process_cpu_seconds_total"), 0);
  EXPECT_GT(Value(before, "process_max_fds"), 0);
  EXPECT_EQ(Value(before, "process_start_time_seconds"), 1'700'000'000);
  // Stays open across the second rendering, so the count must differ by exactly one.
  const int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const std::string after = registry.Render();
  close(opened);
  EXPECT_EQ(Value(after, "process_open_fds"), Value(before, "process_open_fds") + 1);
}

}  // namespace
}  // namespace corvalis::metrics
