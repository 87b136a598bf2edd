// corvalis-ws: start-up, the chosen mode, and shutdown in reverse order.
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/Application.h"
#include "host/ApplicationError.h"
#include "host/CommandLine.h"
#include "host/ConfigCheck.h"
#include "host/ConfigManual.h"
#include "host/ConfigPrint.h"
#include "host/DemoInit.h"
#include "host/Headless.h"
#include "host/StartupWait.h"
#ifdef CORVALIS_WITH_WINDOW
#include "host/WindowMain.h"
#endif
#include "platform/http/InheritedSockets.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/threads/CoreCount.h"

using namespace corvalis;

namespace {

int HashPasswordCommand() {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << "Password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << std::endl;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::cerr << "corvalis-ws: empty password" << std::endl;
    return 1;
  }
  std::cout << rpc::HashPassword(password) << std::endl;
  return 0;
}

// Requests run on many worker threads, and glibc gives each thread a heap arena of its own (up
// to eight per core) that keeps the peak of the requests it served: with whole tables in
// flight that multiplies the process's memory. Two arenas per core keep threads from waiting
// on one another while memory stays near what the requests in flight hold. MALLOC_ARENA_MAX
// in the environment still decides when it is set.
void LimitHeapArenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  const std::size_t cores = threads::CoreCount();
  mallopt(M_ARENA_MAX, static_cast<int>(2 * cores));
#endif
}

// A large reply (a whole table as text, megabytes) is built in memory that glibc would take
// from the system for each call and give back when it is freed: every call then faults in its
// pages anew, which costs more than writing the text. Blocks below kKeptBlock come from the
// arenas and stay there for the next call; the listener gives free memory back once the
// service has been quiet for a second. MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_ in
// the environment still decide when set.
void KeepLargeBlocks() {
#if defined(__GLIBC__)
  constexpr int kKeptBlock = 32 * 1024 * 1024;  // the most glibc allows
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kKeptBlock);
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) mallopt(M_TRIM_THRESHOLD, 2 * kKeptBlock);
#endif
}

std::filesystem::path ConfigFile(const std::optional<std::filesystem::path>& configFile) {
  return configFile.value_or(host::ProgramFolder() / "corvalis-ws.toml");
}

int CheckConfigCommand(const std::optional<std::filesystem::path>& configFile, bool openDatabase) {
  const auto file = ConfigFile(configFile);
  std::vector<std::string> warnings;
  const auto problems = host::CheckConfiguration(file, nullptr, openDatabase, &warnings);
  for (const auto& problem : problems) std::cerr << problem << "\n";
  for (const auto& warning : warnings) std::cerr << warning << "\n";
  if (!problems.empty()) {
    std::cerr << "corvalis-ws: " << file.string() << ": " << problems.size()
              << (problems.size() == 1 ? " problem" : " problems") << " found" << std::endl;
    return 1;
  }
  std::cerr << std::flush;
  std::cout << "corvalis-ws: " << std::filesystem::absolute(file).string() << ": the configuration is fine"
            << (openDatabase ? "" : " (the database was not opened)") << std::endl;
  return 0;
}

// What a start would use; a file that a start would refuse is refused the same way.
int PrintConfigCommand(const std::optional<std::filesystem::path>& configFile) {
  host::TConfiguration configuration;
  try {
    configuration = host::LoadConfiguration(ConfigFile(configFile));
  } catch (const host::EConfigurationError& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  std::cout << host::PrintConfiguration(configuration) << std::flush;
  return std::cout ? 0 : 1;
}

int InitDemoCommand(const std::filesystem::path& folder) {
  const auto passwords = host::InitDemo(folder);
  std::cout << "Demo configuration: " << (folder / "corvalis-ws.toml").string() << "\n"
            << "Demo database:      " << (folder / "corvalis.db").string() << "\n"
            << "Account passwords (shown once, stored only as hashes):\n";
  for (const auto& account : passwords) std::cout << "  " << account.User << ": " << account.Password << "\n";
  std::cout << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  LimitHeapArenas();  // before any thread starts
  KeepLargeBlocks();
  std::setlocale(LC_ALL, "");  // regional settings, read once
  // Before any thread: the hand-over is read from the environment, which is then cleared.
  std::vector<http::TInheritedSocket> inherited;
  try {
    inherited = http::TakeInheritedSockets();
  } catch (const std::exception& e) {
    std::cerr << "corvalis-ws: " << e.what() << std::endl;
    return 1;
  }
  const auto notifier = host::TServiceNotifier::FromEnvironment();
  host::TCommandLine line;
  try {
    line = host::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.RunMode == host::TCommandLine::Mode::Help) {
      std::cout << host::UsageText() << std::flush;
      return std::cout ? 0 : 1;  // GNU: a full disk or closed pipe is an error
    }
    if (line.RunMode == host::TCommandLine::Mode::Version) {
      std::cout << host::VersionText() << std::flush;
      return std::cout ? 0 : 1;
    }
    if (line.RunMode == host::TCommandLine::Mode::HashPassword) return HashPasswordCommand();
    if (line.RunMode == host::TCommandLine::Mode::CheckConfig)
      return CheckConfigCommand(line.ConfigFile, !line.NoDatabase);
    if (line.RunMode == host::TCommandLine::Mode::PrintConfig) return PrintConfigCommand(line.ConfigFile);
    if (line.RunMode == host::TCommandLine::Mode::PrintSchemaMan) {
      std::cout << host::ConfigManualPage() << std::flush;
      return std::cout ? 0 : 1;
    }
    if (line.RunMode == host::TCommandLine::Mode::InitDemo) return InitDemoCommand(line.DemoFolder);
#ifndef CORVALIS_WITH_WINDOW
    if (line.RunMode == host::TCommandLine::Mode::Window)
      throw host::ECommandLineError("this build has no control window; run with --headless");
#endif
  } catch (const host::ECommandLineError& e) {
    std::cerr << "corvalis-ws: " << e.what() << "\n" << host::kUsageHint << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "corvalis-ws: " << e.what() << std::endl;
    return 2;
  }

  const auto programFolder = host::ProgramFolder();
#ifdef CORVALIS_WITH_WINDOW
  if (line.RunMode == host::TCommandLine::Mode::Window)
    return host::WindowMain(argv[0], line.ConfigFile, programFolder, line.HttpsPort);
#endif

  host::BlockStopSignals();  // before any thread exists, so only the main thread takes them
  std::unique_ptr<host::TApplication> application;
  try {
    application = host::StartWhenDatabaseAnswers(line.ConfigFile, programFolder, line.HttpsPort, notifier);
  } catch (const std::exception& e) {
    std::cerr << "Application Error\n" << host::FormatApplicationError(e, host::kProgramName) << std::flush;
    return 1;
  }
  if (!application) return 0;  // stopped while it waited for the database
  if (!inherited.empty()) application->AdoptSockets(inherited);
  const int code = host::RunHeadless(*application, line.Port, notifier);
  application.reset();
  return code;
}
