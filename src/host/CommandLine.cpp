/*
 * Turns the program's arguments into one TCommandLine and supplies the texts of the usage, the
 * version and the commit. ParseCommandLine goes through the arguments from left to right, sends
 * port numbers through PortValue, and checks at the end which options fit the mode that was
 * chosen. A wrong argument leaves as an ECommandLineError, so the caller gets a complete result or
 * none.
 */
#include "host/CommandLine.h"

#include <charconv>

namespace corvalis::host {

namespace {
int PortValue(const std::string& option, const std::string& text) {
  long long port = 0;
  // from_chars stops at the first character that is no digit, hence the test of the end: "8080x"
  // reads as 8080 but stops at the x and is refused. Empty text and overflow set ec, while 70000
  // parses and fails the range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    throw ECommandLineError(option + ": '" + text + "' is not a port number from 1 to 65535");
  return static_cast<int>(port);
}
}  // namespace

// Expects the arguments without the program's name, as index 0 is already read as an option. When
// several options set the mode the last one wins: --headless --check-config checks, and a --port
// beside them is then refused.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  // Port starts at 8080, so its value cannot tell whether the option was given; HttpsPort is an
  // optional and can.
  bool portGiven = false;
  // Moves the loop's index on to the value, so that the loop does not read it again as an option.
  // The value is taken as it stands, even when it begins with two hyphens.
  auto value = [&](std::size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw ECommandLineError(args[i] + " needs a value");
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--config") {
      line.ConfigFile = value(i);
    } else if (arg == "--headless") {
      line.RunMode = TCommandLine::Mode::Headless;
    } else if (arg == "--port") {
      line.Port = PortValue(arg, value(i));
      portGiven = true;
    } else if (arg == "--https-port") {
      line.HttpsPort = PortValue(arg, value(i));
    } else if (arg == "--hash-password") {
      line.RunMode = TCommandLine::Mode::HashPassword;
    } else if (arg == "--check-config") {
      line.RunMode = TCommandLine::Mode::CheckConfig;
    } else if (arg == "--no-database") {
      line.NoDatabase = true;
    } else if (arg == "--print-config") {
      line.RunMode = TCommandLine::Mode::PrintConfig;
    } else if (arg == "--print-schema-man") {
      line.RunMode = TCommandLine::Mode::PrintSchemaMan;
    } else if (arg == "--help") {
      line.RunMode = TCommandLine::Mode::Help;
      // The return also skips the checks after the loop, but arguments before this one have been
      // read, and a wrong one there has already thrown.
      return line;  // as GNU programs do: whatever follows is not looked at
    } else if (arg == "--version") {
      line.RunMode = TCommandLine::Mode::Version;
      return line;
    } else if (arg == "--init-demo") {
      line.RunMode = TCommandLine::Mode::InitDemo;
      line.DemoFolder = value(i);
    } else {
      throw ECommandLineError("unknown argument '" + arg + "'");
    }
  }
  // The combinations are checked after the loop, when the mode is final, so the order of the
  // options does not matter: --no-database may come before --check-config.
  if (line.NoDatabase && line.RunMode != TCommandLine::Mode::CheckConfig)
    throw ECommandLineError("--no-database applies to --check-config only");
  if (portGiven && line.RunMode != TCommandLine::Mode::Headless)
    throw ECommandLineError("--port applies to --headless only");
  if (line.HttpsPort && line.RunMode != TCommandLine::Mode::Headless && line.RunMode != TCommandLine::Mode::Window)
    throw ECommandLineError("--https-port applies to the window and --headless only");
  return line;
}

// Written by hand: a new option in ParseCommandLine, or another default for TCommandLine::Port,
// has to be repeated here.
std::string UsageText() {
  return "Usage: corvalis-ws [--config FILE] [--https-port N]\n"
         "       corvalis-ws --headless [--port N] [--https-port N] [--config FILE]\n"
         "       corvalis-ws --check-config [--no-database] [--config FILE]\n"
         "       corvalis-ws --print-config [--config FILE]\n"
         "       corvalis-ws --hash-password\n"
         "       corvalis-ws --init-demo DIR\n"
         "       corvalis-ws --help | --version\n"
         "Serve the CorvalisWS remote methods, pages and static files over HTTP.\n"
         "\n"
         "  --config FILE      the configuration file (default: corvalis-ws.toml beside the program)\n"
         "  --headless         no window: listen at once, run until SIGINT or SIGTERM\n"
         "  --port N           the HTTP port of --headless (default 8080)\n"
         "  --https-port N     replaces the configuration's [HTTPS] Port\n"
         "  --check-config     read the configuration, accounts, certificate and key, open the database\n"
         "                     once; print every problem (exit 1) or that all is well (exit 0),\n"
         "                     and warnings (key or file others may read, certificate expiring)\n"
         "  --no-database      with --check-config: do not open the database\n"
         "  --print-config     print every key a start with the file would use, with its value or\n"
         "                     default; passwords masked\n"
         "  --print-schema-man print the manual page of the configuration keys, corvalis-ws.toml(5)\n"
         "  --hash-password    read a password on standard input, print its hash for [[RemoteAccounts]]\n"
         "  --init-demo DIR    write a demo configuration and SQLite database into DIR\n"
         "  --help             show this help and exit\n"
         "  --version          show the version and exit\n"
         "\n"
         "Exit status: 0 on success, 1 when start-up or the check fails, 2 for a wrong command line.\n"
         "See corvalis-ws(1) for the signals, files and environment, corvalis-ws.toml(5) for the keys.\n";
}

std::string_view BuildCommit() {
#ifdef CORVALIS_COMMIT
  return CORVALIS_COMMIT;
#else
  return {};
#endif
}

std::string VersionText() {
  // The version is joined to the text by the compiler, which works only while CORVALIS_VERSION is
  // a string literal.
  std::string text = "corvalis-ws (CorvalisWS) " CORVALIS_VERSION;
  if (!BuildCommit().empty()) text += " (commit " + std::string(BuildCommit()) + ")";
  return text + "\n";
}

}  // namespace corvalis::host
