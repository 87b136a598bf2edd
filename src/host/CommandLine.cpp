#include "host/CommandLine.h"

#include <charconv>

namespace corvalis::host {

namespace {
int PortValue(const std::string& option, const std::string& text) {
  long long port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    throw ECommandLineError(option + ": '" + text + "' is not a port number from 1 to 65535");
  return static_cast<int>(port);
}
}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  bool portGiven = false;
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
    } else if (arg == "--init-demo") {
      line.RunMode = TCommandLine::Mode::InitDemo;
      line.DemoFolder = value(i);
    } else {
      throw ECommandLineError("unknown argument '" + arg + "'");
    }
  }
  if (portGiven && line.RunMode != TCommandLine::Mode::Headless)
    throw ECommandLineError("--port applies to --headless only");
  if (line.HttpsPort && line.RunMode != TCommandLine::Mode::Headless && line.RunMode != TCommandLine::Mode::Window)
    throw ECommandLineError("--https-port applies to the window and --headless only");
  return line;
}

}  // namespace corvalis::host
