/*
 * Checks when RefreshProxy generates serverfunctions.js, where it puts the file, and that
 * WriteFileReplacing swaps contents whole. The fixture builds a small program folder, and its
 * generator counts calls in FGenerated. A result without a value means the path does not name the
 * proxy; a value with Written false means it does but nothing was written; a missing or ambiguous
 * folder throws. Many checks compare full folder listings, so a stray temporary file or folder
 * fails them too.
 */
#include "web/ProxyRefresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/TempFolder.h"
#include "support/FileText.h"

namespace corvalis::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::ReadFileText;

// Paths are relative to `folder` and include subfolders as entries of their own. The set makes the
// comparison independent of the order in which the directory is read.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// A program folder with a program file and a "js" folder, times set per case.
class ProxyRefreshTest : public ::testing::Test {
protected:
  void SetUp() override {
    FProgram = FFolder.Write("corvalis-ws", "program");
    fs::create_directories(FFolder.Path() / "js");
  }

  // Counts the calls so a test can tell that nothing was generated.
  std::function<std::string()> Generator(std::string text) {
    // The text is copied into the function, but the counter is reached through `this`, so the
    // function must not outlive the fixture.
    return [this, text] {
      ++FGenerated;
      return text;
    };
  }

  corvalis::testing::TempFolder FFolder;
  fs::path FProgram;
  int FGenerated = 0;
  // An hour back, so that a proxy written during the test is newer than the program, and even the
  // "newer" case's stamp, 60 s after this, lies in the past.
  const std::chrono::system_clock::time_point FBuilt = std::chrono::system_clock::now() - 1h;
};

TEST_F(ProxyRefreshTest, WrittenWhenMissingOrOlderThanTheProgram) {
  struct Case {
    const char* Name;
    std::optional<std::chrono::nanoseconds> ProxyAge;  // relative to the program file; none: missing
    bool ProgramReadable;
    bool Written;
  } cases[] = {
      {"missing", std::nullopt, true, true},
      {"missing, program unreadable", std::nullopt, false, true},
      {"older by a minute", -60s, true, true},
      {"older by a nanosecond", -1ns, true, true},
      {"same time", 0ns, true, false},
      {"newer", 60s, true, false},
      {"older, program unreadable", -60s, false, false},
  };
  const fs::path proxy = FFolder.Path() / "js/serverfunctions.js";
  const auto refresh = [this](const fs::path& program, std::string text) {
    // value() throws when the path is not taken for the proxy, so an unrecognised name fails the
    // case instead of passing as "not written".
    return RefreshProxy(FFolder.Path(), "js/serverfunctions.js", program, Generator(std::move(text))).value().Written;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears what the previous case left; removing an absent file is no error, as in the first
    // round.
    fs::remove(proxy);
    FFolder.SetLastWriteTime("corvalis-ws", FBuilt);
    if (c.ProxyAge) {
      FFolder.Write("js/serverfunctions.js", "old proxy");
      // Stamped after Write, which leaves the current time on the file. The cast truncates toward
      // zero: on a clock with microsecond ticks, -1ns would become 0 and this case would turn into
      // "same time".
      FFolder.SetLastWriteTime("js/serverfunctions.js",
                               FBuilt + std::chrono::duration_cast<std::chrono::system_clock::duration>(*c.ProxyAge));
    }
    // With no program file there is no time to compare: an existing proxy stays, however old,
    // while a missing one is still generated.
    const fs::path program = c.ProgramReadable ? FProgram : FFolder.Path() / "no-such-program";

    EXPECT_EQ(refresh(program, "new proxy"), c.Written);
    EXPECT_EQ(ReadFileText(proxy), c.Written ? "new proxy" : "old proxy");
    EXPECT_EQ(Listing(FFolder.Path()), (std::set<std::string>{"corvalis-ws", "js", "js/serverfunctions.js"}));
  }
  // Once written it is newer than the program and stays as it is.
  fs::remove(proxy);
  // The new file carries the present time and the program FBuilt, an hour earlier, so the second
  // call finds nothing to do.
  EXPECT_TRUE(refresh(FProgram, "new proxy"));
  EXPECT_FALSE(refresh(FProgram, "third"));
  EXPECT_EQ(ReadFileText(proxy), "new proxy");
}

TEST_F(ProxyRefreshTest, EveryLetterCaseOfTheNameWritesTheFoldersOneProxy) {
  const struct {
    const char* Path;
    const char* Written;  // empty: nothing
  } cases[] = {
      {"js/serverfunctions.js", "js/serverfunctions.js"},
      {"js/ServerFunctions.JS", "js/serverfunctions.js"},
      {"js/SERVERFUNCTIONS.JS", "js/serverfunctions.js"},
      {"JS/ServerFunctions.JS", "js/serverfunctions.js"},  // the folder in any case too
      {"Js/serverfunctions.js", "js/serverfunctions.js"},
      {"serverfunctions.js", "serverfunctions.js"},  // any served folder, not only "js"
      {"sErverfunctions.js", "serverfunctions.js"},
      {"js/serverfunctions.js.map", ""},
      {"js/myserverfunctions.js", ""},
      {"js/serverfunctions.css", ""},
      {"js/app.js", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const int before = FGenerated;
    const auto refreshed = RefreshProxy(FFolder.Path(), c.Path, FProgram, Generator("proxy"));
    // `*c.Written` is the first character, which is zero for the empty string that marks a path
    // not treated as the proxy.
    EXPECT_EQ(refreshed.has_value(), *c.Written != 0);
    if (refreshed) {
      EXPECT_TRUE(refreshed->Written);
      EXPECT_EQ(refreshed->File, FFolder.Path() / c.Written);
    }
    EXPECT_EQ(FGenerated - before, *c.Written ? 1 : 0);
    // Joining an empty name only adds a trailing separator, so parent_path gives the program
    // folder itself. "js" is then expected to be empty, as it is for a proxy written directly in
    // the program folder.
    const auto folder = (FFolder.Path() / c.Written).parent_path();
    const auto expected = *c.Written ? std::set<std::string>{"serverfunctions.js"} : std::set<std::string>{};
    EXPECT_EQ(Listing(FFolder.Path() / "js"), (folder == FFolder.Path() / "js" ? expected : std::set<std::string>{}));
    // Both possible places are cleared; a proxy left behind would be newer than the program, and
    // the next spelling would report Written as false.
    fs::remove(FFolder.Path() / "js/serverfunctions.js");
    fs::remove(FFolder.Path() / "serverfunctions.js");
  }
  // Once written, no other spelling writes again.
  EXPECT_TRUE(RefreshProxy(FFolder.Path(), "js/ServerFunctions.JS", FProgram, Generator("proxy"))->Written);
  EXPECT_FALSE(RefreshProxy(FFolder.Path(), "JS/serverFUNCTIONS.js", FProgram, Generator("proxy"))->Written);
  EXPECT_EQ(Listing(FFolder.Path() / "js"), std::set<std::string>{"serverfunctions.js"});
}

TEST_F(ProxyRefreshTest, AMissingFolderFailsAndWritesNothing) {
  // Two folders that differ only in case need a case-sensitive file system; "twice" matches both
  // when case is ignored and equals neither.
  fs::create_directories(FFolder.Path() / "Twice");
  fs::create_directories(FFolder.Path() / "TWICE");
  // Taken after the setup, so that the comparison below also catches folders created on the way to
  // a failure, such as "nofolder" or "js/deeper".
  const auto before = Listing(FFolder.Path());
  for (const char* path : {"nofolder/serverfunctions.js", "js/deeper/serverfunctions.js",
                           "corvalis-ws/serverfunctions.js",  // a file where the folder should be
                           "twice/serverfunctions.js"}) {     // two folders match, none exactly
    SCOPED_TRACE(path);
    try {
      RefreshProxy(FFolder.Path(), path, FProgram, Generator("proxy"));
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& error) {
      // The message may reach the caller: the file's name, never where the folder lies.
      EXPECT_NE(std::string(error.what()).find("\"serverfunctions.js\""), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find(FFolder.Path().string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(Listing(FFolder.Path()), before);
  }
}

// Links are followed only while they stay in the web folder: one that leads out is never
// written through, in any letter case.
TEST_F(ProxyRefreshTest, NeverWrittenThroughALinkOutOfTheFolder) {
  corvalis::testing::TempFolder outside;
  fs::create_directory_symlink(outside.Path(), FFolder.Path() / "linkdir");
  // A relative link target is resolved from the folder holding the link, so "inside" leads to this
  // program folder's own "js".
  fs::create_directory_symlink("js", FFolder.Path() / "inside");
  for (const char* path : {"linkdir/serverfunctions.js", "LinkDir/serverfunctions.js"}) {
    SCOPED_TRACE(path);
    const auto refreshed = RefreshProxy(FFolder.Path(), path, FProgram, Generator("proxy"));
    // Unlike a missing folder, a link leading out does not throw: the name is recognised, and the
    // result says that nothing was written.
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(refreshed->Written);
    EXPECT_TRUE(fs::is_empty(outside.Path()));
  }
  // Letter case and link are resolved together: "Inside" finds the link "inside", and the file
  // arrives in "js".
  const auto inside = RefreshProxy(FFolder.Path(), "Inside/serverfunctions.js", FProgram, Generator("proxy"));
  EXPECT_TRUE(inside->Written);
  EXPECT_EQ(ReadFileText(FFolder.Path() / "js/serverfunctions.js"), "proxy");
}

TEST(WriteFileReplacing, ConcurrentWritersAllSucceedAndReadersSeeWholeFiles) {
  corvalis::testing::TempFolder folder;
  const fs::path target = folder.Path() / "serverfunctions.js";
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  // Each writer's text is large and uniform, so a torn file shows as mixed or short content.
  std::vector<std::string> texts;
  for (int i = 0; i < kWriters; ++i) texts.push_back(std::string(256 * 1024, static_cast<char>('a' + i)));
  // The target has to exist before the reading loop starts, since the first read may come before
  // any writer has finished a round.
  folder.Write("serverfunctions.js", texts[0]);

  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      // The try block is the loop's body, so a failed round is counted and the writer goes on to
      // the next; an exception leaving the thread would end the program.
      for (int round = 0; round < kRounds; ++round) try {
          WriteFileReplacing(target, texts[i]);
        } catch (...) {
          ++failures;
        }
      ++finished;
    });
  int torn = 0;
  // Reads overlap the writes until the four writers are done, or stop after 2000.
  for (int reads = 0; reads < 2000 && finished < kWriters; ++reads) {
    const std::string text = ReadFileText(target);
    bool whole = false;
    for (const auto& candidate : texts) whole = whole || text == candidate;
    if (!whole) ++torn;
  }
  // Joined before the checks: the threads use this function's locals, and a writer still at work
  // could have a temporary file in the listing.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(Listing(folder.Path()), std::set<std::string>{"serverfunctions.js"});  // no temporary left
}

TEST(RunningProgramFile, IsThisTestExecutable) {
  const fs::path program = RunningProgramFile();
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(program.is_absolute());
  // Tied to the name of the test executable; renaming that target means changing this line.
  EXPECT_EQ(program.filename(), "web_tests");
}

}  // namespace
}  // namespace corvalis::web
