/*
 * Runs the server binary as a child process out of a private copy in a temporary folder and reads
 * its output back from files. ProgramFolder makes the copy, ServerProcess::Start picks a port and
 * spawns a ChildProcess, then watches the stdout file until the server reports that it listens.
 * Stop signals the child, waits for its exit code and drops it. ServerProcess keeps only a
 * reference to its ProgramFolder, so the folder must outlive it.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include "support/FileText.h"

extern char** environ;

namespace corvalis::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kBuiltProgram = fs::path(CORVALIS_BINARY_DIR) / "corvalis-ws";

// Turns a waitpid status into one number: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 =
// 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
  // real path.
  std::string pattern = (fs::temp_directory_path() / "corvalis-e2e-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  FPath = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Small writes sit in the stream's buffer, so only the flush shows a full disk; a failed open is
  // caught here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::uint16_t PickFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address still has port 0, which makes the kernel choose a free one; getsockname then reads
  // the choice back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Saved first because close may change errno.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("cannot find a free port: " + std::string(std::strerror(error)));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args, const fs::path& stdoutFile,
                           const fs::path& stderrFile) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  // argv points into the strings of texts, so texts must be complete before this: growing it later
  // could move them.
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int error = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno. Throwing here also skips the
  // destructor, so kill never gets the initial FPid of -1, which would address every process it
  // may signal.
  if (error != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  if (Poll()) return;
  ::kill(FPid, SIGKILL);
  int status = 0;
  // Reaps the killed child so that no zombie stays behind; a signal to the test itself may
  // interrupt the wait, hence the retry.
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {}
}

std::optional<int> ChildProcess::Poll() {
  // A child can be reaped only once, so its code is kept for later calls.
  if (FExitCode) return FExitCode;
  int status = 0;
  const pid_t done = ::waitpid(FPid, &status, WNOHANG);
  if (done == FPid) FExitCode = ExitCodeOf(status);
  return FExitCode;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // One last look catches a child that ended during the final sleep.
  return Poll();
}

void ChildProcess::Signal(int signal) const {
  // Until Poll reaps the child its pid stays reserved, even after it has ended; afterwards the
  // system may reuse the number, so nothing is sent.
  if (!FExitCode) ::kill(FPid, signal);
}

ProgramFolder::ProgramFolder(const std::string& name) : FRoot(FTemp.Path() / name) {
  fs::create_directories(FRoot);
  fs::copy_file(kBuiltProgram, Program());
  const auto builtFolder = kBuiltProgram.parent_path();
  for (const char* content : {"templates", "js"})
    fs::copy(builtFolder / content, FRoot / content, fs::copy_options::recursive);
}

const fs::path& ProgramFolder::DemoConfig() {
  if (FDemoConfig.empty()) {
    const auto data = FTemp.Path() / "data";
    const auto run = Run({"--init-demo", data.string()});
    if (run.ExitCode != 0) throw std::runtime_error("--init-demo failed: " + run.Err);
    FDemoConfig = data / "corvalis-ws.toml";
    // Programs run straight from it must not all want the demo's HTTPS port.
    std::string text = ReadFileText(FDemoConfig);
    // The replaced text is 18 characters long: "Port", eight spaces and "= 8443".
    if (const auto at = text.find("Port        = 8443"); at != std::string::npos)
      text.replace(at, 18, "Port        = " + std::to_string(PickFreePort()));
    WriteFile(FDemoConfig, text);
  }
  return FDemoConfig;
}

ProgramRun ProgramFolder::Run(const std::vector<std::string>& args) const {
  static int counter = 0;
  const auto stem = FTemp.Path() / ("run" + std::to_string(++counter));
  const auto outFile = fs::path(stem.string() + ".out"), errFile = fs::path(stem.string() + ".err");
  ChildProcess child(Program(), args, outFile, errFile);
  const auto code = child.Wait(kExitTimeout);
  // Unwinding destroys child, which kills the overdue program.
  if (!code) throw std::runtime_error("corvalis-ws did not end in time");
  return {*code, ReadFileText(outFile), ReadFileText(errFile)};
}

ServerProcess::ServerProcess(const ProgramFolder& folder, fs::path config)
    : FFolder(folder), FConfig(std::move(config)) {}

ServerProcess::~ServerProcess() = default;

void ServerProcess::Start() {
  for (int attempt = 1;; ++attempt) {
    FPort = PickFreePort();
    const auto stem = FFolder.Base() / ("server-" + std::to_string(FPort));
    FOut = stem.string() + ".out";
    FErr = stem.string() + ".err";
    std::vector<std::string> args{"--headless", "--port", std::to_string(FPort), "--config", FConfig.string()};
    // A configuration with HTTPS (the demo's) gets a free port for it too.
    FHttpsPort = 0;
    if (ReadFileText(FConfig).find("[HTTPS]") != std::string::npos) {
      // PickFreePort has already released the first port, so the same number can come up again.
      do FHttpsPort = PickFreePort();
      while (FHttpsPort == FPort);
      args.insert(args.end(), {"--https-port", std::to_string(FHttpsPort)});
    }
    FChild = std::make_unique<ChildProcess>(FFolder.Program(), args, FOut, FErr);
    // The line appears once every binding is made, so the port is then surely ours.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Ends on whichever comes first: the child's exit, the line in its output or the deadline; the
    // checks below tell these apart.
    while (!FChild->Poll() && Stdout().find("listening on") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (const auto code = FChild->Poll()) {
      const auto err = Stderr();
      FChild.reset();
      // Only a lost race for a port is worth another round, with new ports; the tenth failure or a
      // different error is reported.
      if (attempt < 10 && err.find("already in use") != std::string::npos) continue;
      throw std::runtime_error("corvalis-ws ended at start with code " + std::to_string(*code) + ": " + err);
    }
    if (Stdout().find("listening on") == std::string::npos) throw std::runtime_error("corvalis-ws did not start");
    TConnection probe(Local());  // throws when nothing answers
    return;
  }
}

int ServerProcess::Stop(int signal) {
  if (!FChild) throw std::logic_error("server not running");
  FChild->Signal(signal);
  const auto code = FChild->Wait(kExitTimeout);
  FChild.reset();  // kills it should it still run
  // -1 means the child outlasted kExitTimeout.
  return code.value_or(-1);
}

// Keeps FChild, so Running() stays true and Stop can still collect the exit code.
void ServerProcess::Signal(int signal) const {
  if (!FChild) throw std::logic_error("server not running");
  FChild->Signal(signal);
}

// Both files outlast the child, so output can still be read after Stop.
std::string ServerProcess::Stdout() const { return ReadFileText(FOut); }
std::string ServerProcess::Stderr() const { return ReadFileText(FErr); }

}  // namespace corvalis::e2e
