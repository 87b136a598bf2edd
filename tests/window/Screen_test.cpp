// The real program on an Xvfb display: its window appears where and as large as designed,
// with its title, and is captured as an image (window-screenshot.png in the build folder).
// SIGTERM then closes it and the program ends with 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "../e2e/ServerProcess.h"

extern char** environ;

namespace corvalis::window_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<fs::path> FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (fs::exists(fs::path(folder) / name)) return fs::path(folder) / name;
  return std::nullopt;
}

// Runs a command and returns its standard output, or nullopt when it fails.
std::optional<std::string> Capture(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

long Field(const std::string& text, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(name + ":\\s*(-?\\d+)"))) return -1;
  return std::stol(match[1]);
}

// An Xvfb server on a display number of its own choosing.
class VirtualDisplay {
public:
  explicit VirtualDisplay(const fs::path& xvfb) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = xvfb.string();
    char* args[] = {program.data(),
                    const_cast<char*>("-displayfd"),
                    const_cast<char*>("3"),
                    const_cast<char*>("-screen"),
                    const_cast<char*>("0"),
                    const_cast<char*>("800x600x24"),
                    const_cast<char*>("-nolisten"),
                    const_cast<char*>("tcp"),
                    nullptr};
    const bool started = posix_spawn(&FPid, program.c_str(), &actions, nullptr, args, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!started) FPid = -1;
    // Xvfb writes the display number once it accepts clients; end of file means it failed.
    std::string number;
    char c;
    while (started && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) FName = ":" + number;
  }
  ~VirtualDisplay() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  const std::string& Name() const { return FName; }  // empty when Xvfb did not start

private:
  pid_t FPid = -1;
  std::string FName;
};

TEST(Screen, TheRealWindowOnAnXDisplay) {
  const auto xvfb = FindProgram("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(FindProgram("xwininfo") && FindProgram("xprop")) << "x11-utils is not installed";
  VirtualDisplay display(*xvfb);
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.Name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  e2e::ProgramFolder folder;
  const auto config = folder.DemoConfig();
  // On a loaded machine the first connection to a fresh X server is sometimes refused; a
  // program that ended without a window gets one more start.
  std::optional<e2e::ChildProcess> started;
  std::optional<std::string> info;
  for (int attempt = 0; attempt < 2 && !info; ++attempt) {
    started.reset();
    started.emplace(folder.Program(), std::vector<std::string>{"--config", config.string()},
                    folder.Base() / "window.out", folder.Base() / "window.err");
    // No window manager runs, so the window lies exactly where the program put it.
    const auto deadline = std::chrono::steady_clock::now() + e2e::kStartTimeout;
    while (!(info = Capture("xwininfo -display " + display.Name() + " -name 'Corvalis WS'")) && !started->Poll() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
  }
  e2e::ChildProcess& program = *started;
  ASSERT_TRUE(info) << "no window appeared; stderr: " << e2e::ReadFileText(folder.Base() / "window.err");
  EXPECT_EQ(Field(*info, "Width"), 399);
  EXPECT_EQ(Field(*info, "Height"), 235);
  EXPECT_EQ(Field(*info, "Absolute upper-left X"), 271);
  EXPECT_EQ(Field(*info, "Absolute upper-left Y"), 114);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(*info, id, std::regex("Window id: (0x[0-9a-f]+)"))) << *info;

  const auto names = Capture("xprop -display " + display.Name() + " -id " + id[1].str() + " WM_NAME _NET_WM_NAME");
  ASSERT_TRUE(names);
  EXPECT_NE(names->find("WM_NAME(STRING) = \"Corvalis WS\""), std::string::npos) << *names;
  EXPECT_NE(names->find("_NET_WM_NAME(UTF8_STRING) = \"Corvalis WS\""), std::string::npos) << *names;

  {
    int argc = 1;
    char name[] = "window_screen_test";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    const auto window = static_cast<WId>(std::stoul(id[1].str(), nullptr, 16));
    // Mapped is not yet painted: grab until the controls show (more than the background).
    QImage image;
    std::set<QRgb> colours;
    const auto paintDeadline = std::chrono::steady_clock::now() + e2e::kStartTimeout;
    do {
      image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
      colours.clear();
      for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
      if (colours.size() > 8) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < paintDeadline);
    EXPECT_EQ(image.size(), QSize(399, 235));
    EXPECT_GT(colours.size(), 8u) << "the window looks blank";
    image.save(QString::fromStdString((fs::path(CORVALIS_BINARY_DIR) / "window-screenshot.png").string()));
  }

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(e2e::kExitTimeout), 0) << e2e::ReadFileText(folder.Base() / "window.err");
}

}  // namespace
}  // namespace corvalis::window_test
