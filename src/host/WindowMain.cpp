#include "host/WindowMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "host/Application.h"
#include "host/ApplicationError.h"

namespace corvalis::host {
namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void ShowApplicationError(const std::string& caption, const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), shown, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

// SIGINT and SIGTERM close the window, so that shutdown runs in its order. The handler only
// writes to a pipe; the event loop reads it.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
}

int ShowAndRun(TForm1& form) {
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[2]{};
  const bool watching = ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (watching) {
    notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &form, [&form] {
      char bytes[16];
      while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {}
      form.close();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous[0]);
    sigaction(SIGTERM, &action, &previous[1]);
  }
  form.show();
  const int code = QApplication::exec();
  if (watching) {
    sigaction(SIGINT, &previous[0], nullptr);
    sigaction(SIGTERM, &previous[1], nullptr);
    notifier.reset();
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
  }
  return code;
}

}  // namespace

bool DisplayAvailable() {
  const std::string platform = EnvText("QT_QPA_PLATFORM");
  if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland")) return true;
  return !EnvText("DISPLAY").empty() || !EnvText("WAYLAND_DISPLAY").empty();
}

int RunWindow(TWindowRun run) {
  if (!run.ShowStartupError) run.ShowStartupError = ShowApplicationError;
  if (!run.RunMessageLoop) run.RunMessageLoop = ShowAndRun;
  std::unique_ptr<TApplication> application;
  try {
    application = LoadApplication(run.ConfigFile, run.ProgramFolder, false, run.HttpsPort);
  } catch (const std::exception& e) {
    // Whatever start-up had created is released by now; the window was never made.
    run.ShowStartupError("Application Error", FormatApplicationError(e, kProgramName));
    return 1;
  }
  int code = 0;
  {
    TForm1 form(*application, std::move(run.Desktop));
    code = run.RunMessageLoop(form);
  }
  // The fiscal module, then the listener (which lets running requests finish), the web
  // modules and the server container.
  application.reset();
  return code;
}

int WindowMain(char* programPath, const std::optional<std::filesystem::path>& configFile,
               const std::filesystem::path& programFolder, std::optional<int> httpsPort) {
  if (!DisplayAvailable()) {
    // Nowhere to show a box: the start-up check reports as the headless mode does.
    try {
      LoadApplication(configFile, programFolder, false, httpsPort);
    } catch (const std::exception& e) {
      std::cerr << "Application Error\n" << FormatApplicationError(e, kProgramName) << std::flush;
      return 1;
    }
    std::cerr << "corvalis-ws: no display for the control window (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "run with --headless"
              << std::endl;
    return 1;
  }
  // Qt sees only the program name: the command line is ours and already parsed.
  int qtArgc = 1;
  char* qtArgv[] = {programPath, nullptr};
  QApplication application(qtArgc, qtArgv);
  return RunWindow({.ConfigFile = configFile, .ProgramFolder = programFolder, .HttpsPort = httpsPort});
}

}  // namespace corvalis::host
