// Readiness answers from a recent check: a flood of callers opens at most one connection per
// freshness interval, and a stale answer is checked again.
#include "host/ReadinessProbe.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace corvalis::host {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessProbeTest, ARecentResultIsReusedAndAStaleOneCheckedAgain) {
  const struct {
    std::chrono::milliseconds Fresh;
    bool ReadyOnceTheDatabaseIsGone;
  } cases[] = {{1h, true}, {0ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fresh.count());
    const auto folder = std::filesystem::temp_directory_path() / ("readiness-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ready.db").flush();  // an empty file is an empty database
    TReadinessProbe probe({{"DriverID", "SQLite"}, {"Database", (folder / "ready.db").string()}}, 5s, c.Fresh);
    EXPECT_TRUE(probe.Ready());
    std::filesystem::remove_all(folder);  // a new connection finds no file now
    EXPECT_EQ(probe.Ready(), c.ReadyOnceTheDatabaseIsGone);
  }
}

}  // namespace
}  // namespace corvalis::host
