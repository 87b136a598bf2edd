// The desktop start-up on the offscreen platform: the start-up failure box instead of the
// window, and a start, run and shutdown with the demo database.
#include "host/WindowMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "Loopback.h"
#include "host/DemoInit.h"
#include "support/TempFolder.h"
#include "ModalBox.h"

namespace corvalis::host {
namespace {

using window_test::Accepts;
using window_test::FreePort;

// Counts only windows of type TForm1. The cast gives null for other top-level widgets, such as a
// message box, and those add 0.
int WindowCount() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) count += dynamic_cast<TForm1*>(widget) != nullptr;
  return count;
}

TEST(WindowStartup, UnreachableDatabaseShowsApplicationErrorInsteadOfTheWindow) {
  testing::TempFolder folder;
  const auto config =
      folder.Write("corvalis-ws.toml", "[Database]\nDriverID = \"SQLite\"\nDatabase = \"missing.db\"\n");
  // Empty until the hook runs, so a report that never came differs from one with empty text.
  std::optional<std::string> caption, text;
  // Starts at -1 so that the expected 0 can only come from the hook, counted at the moment of the
  // report.
  int windowsAtReport = -1;
  bool loopRan = false;
  // Both hooks are replaced: the error is recorded instead of shown, so no modal box blocks the
  // test, and the loop hook only notes that it was reached.
  const int code = RunWindow({.ConfigFile = config,
                              .ProgramFolder = folder.Path(),
                              .ShowStartupError =
                                  [&](const std::string& c, const std::string& t) {
                                    caption = c;
                                    text = t;
                                    windowsAtReport = WindowCount();
                                  },
                              .RunMessageLoop =
                                  [&](TForm1&) {
                                    loopRan = true;
                                    return 0;
                                  }});
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(loopRan);
  EXPECT_EQ(windowsAtReport, 0);
  EXPECT_EQ(caption, "Application Error");
  ASSERT_TRUE(text);
  // Only the start and the end are compared, because the part after "at" is not fixed.
  EXPECT_TRUE(text->starts_with("Exception EDatabaseError in module corvalis-ws at ")) << *text;
  EXPECT_TRUE(text->ends_with(".\r\n")) << *text;
  // SQLite by default creates a database file that does not exist; a failed start must not leave
  // one behind.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "missing.db"));
}

// The box itself, as the program shows it: modal, error icon, dismissed by the operator.
TEST(WindowStartup, TheApplicationErrorBoxIsModalWithTheErrorIcon) {
  testing::TempFolder folder;
  const auto config =
      folder.Write("corvalis-ws.toml", "[Database]\nDriverID = \"SQLite\"\nDatabase = \"missing.db\"\n");
  window_test::TModalBoxSeen box;
  // Has to be set up before RunWindow, which does not return until the modal box is dismissed.
  window_test::AcceptNextModalBox(box);
  // No hooks are given, so the built-in error display runs.
  EXPECT_EQ(RunWindow({.ConfigFile = config, .ProgramFolder = folder.Path()}), 1);
  EXPECT_EQ(box.Title, "Application Error");
  EXPECT_EQ(box.Icon, QMessageBox::Critical);
  EXPECT_TRUE(box.Modal);
  EXPECT_TRUE(box.Text.startsWith("Exception EDatabaseError in module corvalis-ws at ")) << box.Text.toStdString();
  // The hook in the test above receives the text with "\r\n" at its end; the box holds it with a
  // plain "\n".
  EXPECT_TRUE(box.Text.endsWith(".\n")) << box.Text.toStdString();
  EXPECT_FALSE(box.Text.contains('\r'));
}

// The tests share one demo folder, created before the first and deleted after the last. Run gives
// each of them a new description of the same program, with both hooks left at their defaults for
// the test to replace.
class WindowRunTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    FFolder = new testing::TempFolder;
    InitDemo(FFolder->Path(), FreePort());  // its HTTPS port too is one nobody holds
  }
  static void TearDownTestSuite() { delete FFolder; }

  TWindowRun Run() const {
    return {.ConfigFile = FFolder->Path() / "corvalis-ws.toml", .ProgramFolder = FFolder->Path()};
  }

  static testing::TempFolder* FFolder;
};
testing::TempFolder* WindowRunTest::FFolder = nullptr;

// Closing the window with the listener active stops it before the program ends.
TEST_F(WindowRunTest, ClosingTheWindowStopsTheListener) {
  const auto port = FreePort();
  bool served = false;
  auto run = Run();
  run.ShowStartupError = [](const std::string&, const std::string& text) { ADD_FAILURE() << text; };
  // Stands in for the message loop once the window exists. It returns with the listener still
  // active, so only the shutdown in RunWindow can close the port.
  run.RunMessageLoop = [&](TForm1& form) {
    EXPECT_EQ(form.Controller().ApplicationEvents1Idle().ButtonStart, true);
    form.EditPort->setText(QString::number(port));
    // click runs the handler before it returns, so the port can be tried on the next line.
    form.ButtonStart->click();
    served = Accepts(port);
    return 0;
  };
  EXPECT_EQ(RunWindow(std::move(run)), 0);
  EXPECT_TRUE(served);
  EXPECT_FALSE(Accepts(port));
  EXPECT_EQ(WindowCount(), 0);
}

// The real message loop: the window is shown; closing it, or SIGTERM, ends the run with 0.
TEST_F(WindowRunTest, TheLoopShowsTheWindowUntilItIsClosed) {
  // Both rounds run in one process, so a run must also leave things fit for another RunWindow.
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "closed");
    bool shown = false;
    // Queued before RunWindow but fired only when the event loop runs, by which time the window
    // has to be visible.
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TForm1*>(widget)) {
          shown = form->isVisible();
          // Unhandled, SIGTERM would end the whole test process; the run has to turn it into a
          // normal exit with 0.
          if (bySignal) std::raise(SIGTERM);
          else form->close();
        }
    });
    auto run = Run();
    run.ShowStartupError = [](const std::string&, const std::string& text) { ADD_FAILURE() << text; };
    EXPECT_EQ(RunWindow(std::move(run)), 0);
    EXPECT_TRUE(shown);
  }
}

TEST(WindowStartup, DisplayAvailable) {
  const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  // Copies, because later setenv calls may invalidate what getenv returned. An empty optional
  // means the variable was not set.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i)
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  const struct {
    const char* Platform;
    const char* Display;
    const char* Wayland;
    bool Available;
  } cases[] = {
      {"", "", "", false},     {"", ":1", "", true},        {"", "", "wayland-0", true}, {"xcb", "", "", false},
      {"xcb", ":0", "", true}, {"offscreen", "", "", true}, {"wayland", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Platform) + "|" + c.Display + "|" + c.Wayland);
    const char* values[] = {c.Platform, c.Display, c.Wayland};
    // All three variables are overwritten for each case, so nothing carries over from the case
    // before or from the real environment.
    for (int i = 0; i < 3; ++i) ::setenv(names[i], values[i], 1);
    EXPECT_EQ(DisplayAvailable(), c.Available);
  }
  // Variables that were not set before are removed, not set to an empty text, so later tests see
  // the original environment.
  for (int i = 0; i < 3; ++i)
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
}

}  // namespace
}  // namespace corvalis::host
