#pragma once
// The desktop start-up: the Application (server container, web request handler, inactive
// listener, the fiscal module's database check), then the control window and its event
// loop; shutdown in reverse. A start-up failure shows the "Application Error" box instead
// of the window and ends with exit code 1.
#include <filesystem>
#include <functional>
#include <optional>

#include "host/FormUnit1.h"

namespace corvalis::host {

// True when a Qt window can be shown: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM
// names a platform that needs neither (offscreen, vnc, ...).
bool DisplayAvailable();

struct TWindowRun {
  std::optional<std::filesystem::path> ConfigFile;  // default: corvalis-ws.toml beside the program
  std::filesystem::path ProgramFolder;
  std::optional<int> HttpsPort{};  // --https-port
  // Shows the start-up failure; returns once dismissed. Default: a modal error box.
  ErrorReport ShowStartupError{};
  // Shows the window and runs the event loop until it is closed; returns the exit code.
  // Default: show, then QApplication::exec, with SIGINT and SIGTERM closing the window.
  std::function<int(TForm1&)> RunMessageLoop{};
  TForm1::Desktop Desktop{};
};

// Needs a QApplication. Returns the process's exit code.
int RunWindow(TWindowRun run);

// The window mode of main: a QApplication when a display is available, else the start-up
// check with its report on standard error and a hint to use --headless.
int WindowMain(char* programPath, const std::optional<std::filesystem::path>& configFile,
               const std::filesystem::path& programFolder, std::optional<int> httpsPort = std::nullopt);

}  // namespace corvalis::host
