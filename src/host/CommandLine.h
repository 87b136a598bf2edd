#pragma once
// The command line:
//   corvalis-ws [--config FILE]                       the control window
//   corvalis-ws --headless [--port N] [--config FILE] no window; runs until SIGINT/SIGTERM
//   --https-port N (window or headless)               replaces the configuration's [HTTPS] Port
//   corvalis-ws --hash-password                       reads a password on stdin, prints its hash
//   corvalis-ws --init-demo DIR                       writes a demo configuration and database
//   corvalis-ws --check-config [--no-database] [--config FILE]
//                                                     checks what a start reads; never listens
//   corvalis-ws --print-config [--config FILE]        what a start would use, defaults included
//   corvalis-ws --print-schema-man                    corvalis-ws.toml(5), from the schema
//   corvalis-ws --help | --version                    the usage or the version on stdout
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::host {

class ECommandLineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TCommandLine {
  enum class Mode {
    Window,
    Headless,
    HashPassword,
    InitDemo,
    CheckConfig,
    PrintConfig,
    PrintSchemaMan,
    Help,
    Version
  } RunMode = Mode::Window;
  std::optional<std::filesystem::path> ConfigFile;  // default: corvalis-ws.toml beside the program
  int Port = 8080;
  std::optional<int> HttpsPort;  // --https-port: replaces the configuration's [HTTPS] Port
  std::filesystem::path DemoFolder;
  bool NoDatabase = false;  // --check-config without opening the database
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The texts of --help and --version (GNU form: the usage, the version with the build's commit
// when the build knew it), and the line that points to --help after a wrong argument.
std::string UsageText();
std::string VersionText();
// The commit the build was configured from; "" when it was not built from a checkout.
std::string_view BuildCommit();
inline constexpr const char* kUsageHint = "Try 'corvalis-ws --help' for more information.";

}  // namespace corvalis::host
