#pragma once
// Runs the real corvalis-ws for end-to-end tests.
//
// The program is copied with its templates/ and js/ into a temporary folder and run from
// there, so the program folder (the root of the static files) belongs to the test: files can
// be placed beside the program and the templates swapped without touching the build tree.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "support/FileText.h"

namespace corvalis::e2e {

inline constexpr std::chrono::seconds kStartTimeout{60};
inline constexpr std::chrono::seconds kExitTimeout{60};

// A fresh folder, removed with everything in it on destruction.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// Writes `bytes` to `file`, creating its folders.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
using testing::ReadFileText;

// A loopback port that was free a moment ago. Another process may take it before the server
// binds it; callers retry on a bind failure.
std::uint16_t PickFreePort();

// A started child process. Exit codes: the process's own, or 128 + signal number.
class ChildProcess {
public:
  // Starts `program` with `args`; stdin is /dev/null, stdout and stderr go to the files.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile);
  ~ChildProcess();  // kills the child if it still runs: no test leaves a server behind
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // The exit code once the child has ended, without waiting.
  std::optional<int> Poll();
  // Waits up to `timeout`; nullopt when it still runs then.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int signal) const;

private:
  pid_t FPid = -1;
  std::optional<int> FExitCode;
};

struct ProgramRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// A copy of the program with its web content, and a demo configuration.
class ProgramFolder {
public:
  // `name` is the program folder's own name inside the temporary folder.
  explicit ProgramFolder(const std::string& name = "program");

  const std::filesystem::path& Root() const { return FRoot; }  // the program's own folder
  std::filesystem::path Program() const { return FRoot / "corvalis-ws"; }
  const std::filesystem::path& Base() const { return FTemp.Path(); }  // holds Root() and data/
  // The configuration --init-demo wrote, created on first use.
  const std::filesystem::path& DemoConfig();

  // Runs the program to its end (at most kExitTimeout) with `args`.
  ProgramRun Run(const std::vector<std::string>& args) const;

private:
  TempFolder FTemp;
  std::filesystem::path FRoot;
  std::filesystem::path FDemoConfig;
};

// corvalis-ws --headless on a free port, with a given configuration.
class ServerProcess {
public:
  ServerProcess(const ProgramFolder& folder, std::filesystem::path config);
  ~ServerProcess();

  // Starts on a free port (a new one when another process took it first) and returns once
  // the server has bound its port and answers a connection.
  void Start();
  // Sends `signal` and waits for the exit code.
  int Stop(int signal = SIGTERM);
  // Sends `signal` and returns at once.
  void Signal(int signal) const;
  bool Running() const { return FChild != nullptr; }
  pid_t Pid() const { return FChild ? FChild->Pid() : -1; }

  std::uint16_t Port() const { return FPort; }
  std::uint16_t HttpsPort() const { return FHttpsPort; }  // 0 without [HTTPS]
  Peer Local() const { return {"127.0.0.1", FPort, ""}; }
  Peer LocalV6() const { return {"::1", FPort, ""}; }
  // Another address of the machine: reaches the server over loopback but is not local.
  Peer Remote() const { return {"127.0.0.1", FPort, "127.0.0.2"}; }
  std::string Stdout() const;
  std::string Stderr() const;

private:
  const ProgramFolder& FFolder;
  std::filesystem::path FConfig;
  std::uint16_t FPort = 0;
  std::uint16_t FHttpsPort = 0;
  std::unique_ptr<ChildProcess> FChild;
  std::filesystem::path FOut, FErr;
};

}  // namespace corvalis::e2e
