/*
 * Checks how log lines are built, when standard error counts as the journal, how outside text is
 * kept within one line, and how repeated messages are limited. Times are passed in, and captured
 * lines go to a vector, so nothing depends on the clock or on real output.
 */
#include "platform/log/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace corvalis::log {
namespace {

// 2026-12-15 18:05:55.120 UTC
constexpr std::chrono::system_clock::time_point kWhen{std::chrono::milliseconds(1797357955120)};

TEST(Logger, EachLevelAsTheJournalAndAsATimeAndAWord) {
  const struct {
    TLevel Level;
    const char* Journal;
    const char* Plain;
  } cases[] = {
      {TLevel::Error, "<3>", "2026-12-15T18:05:55.120Z error: "},
      {TLevel::Warning, "<4>", "2026-12-15T18:05:55.120Z warning: "},
      {TLevel::Notice, "<5>", "2026-12-15T18:05:55.120Z notice: "},
      {TLevel::Info, "<6>", "2026-12-15T18:05:55.120Z info: "},
  };
  for (const auto& c : cases) {
    // With the journal flag the line has only a priority prefix and no time. The tab becomes \x09.
    EXPECT_EQ(FormatLogLine(c.Level, "it\tran", true, kWhen), std::string(c.Journal) + "it\\x09ran");
    EXPECT_EQ(FormatLogLine(c.Level, "it ran", false, kWhen), std::string(c.Plain) + "it ran");
  }
}

// Only the stream JOURNAL_STREAM names is the journal's: a file of our own is not.
TEST(Logger, TheJournalIsRecognisedByDeviceAndInode) {
  struct stat err {};
  ASSERT_EQ(fstat(2, &err), 0);
  // The variable holds device and inode as "device:inode". Adding one to the inode gives a
  // well-formed value that names another file.
  const std::string own = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);
  const std::string other = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino + 1);
  for (const auto& [value, journal] :
       std::vector<std::pair<std::string, bool>>{{own, true}, {other, false}, {"", false}, {"garbage", false}}) {
    setenv("JOURNAL_STREAM", value.c_str(), 1);
    EXPECT_EQ(StandardErrorIsJournal(), journal) << value;
  }
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(StandardErrorIsJournal());
}

// Outside text can neither end the line nor pass for another field; a message of our own
// lines gives one line each.
TEST(Logger, OutsideTextIsQuotedAndLinesStaySeparate) {
  EXPECT_EQ(Quoted("a\"b\\c\nd\xC3\xA9"), "\"a\\\"b\\\\c\\x0ad\\xc3\\xa9\"");
  std::vector<std::pair<TLevel, std::string>> lines;
  {
    // Lines reach the vector only while the capture lives, hence the inner block. The line break
    // that ends the first message adds no empty line.
    TLogCapture capture([&](TLevel level, std::string_view line) { lines.emplace_back(level, line); });
    Warning("one\ntwo\n");
    // Quoted has already turned the line break into \x0a, so the forged part stays inside the one
    // Info line.
    Info("user " + Quoted("x\nerror: forged"));
  }
  const std::vector<std::pair<TLevel, std::string>> expected{
      {TLevel::Warning, "one"}, {TLevel::Warning, "two"}, {TLevel::Info, "user \"x\\x0aerror: forged\""}};
  EXPECT_EQ(lines, expected);
}

TEST(Logger, ARateLimitPassesOnePerIntervalAndCountsTheRest) {
  TRateLimit limit(std::chrono::seconds(10));
  const TRateLimit::Clock::time_point start{};
  // Seconds 1 and 9 are held back, so the pass at 10 reports 2. The next interval runs from that
  // pass: 11 is held back and 30 reports 1.
  const struct {
    int At;  // seconds
    bool Passes;
    std::uint64_t Untold;
  } steps[] = {{0, true, 0}, {1, false, 0}, {9, false, 0}, {10, true, 2}, {11, false, 0}, {30, true, 1}};
  for (const auto& step : steps) {
    // A value no step expects, so a pass that leaves it unset fails.
    std::uint64_t untold = 99;
    EXPECT_EQ(limit.Pass(untold, start + std::chrono::seconds(step.At)), step.Passes) << step.At;
    if (step.Passes) {
      EXPECT_EQ(untold, step.Untold) << step.At;
    }
  }
}

}  // namespace
}  // namespace corvalis::log
