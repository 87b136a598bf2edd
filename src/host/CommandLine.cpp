#include "host/CommandLine.h"

#include <charconv>

namespace corvalis::host {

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
      const std::string& text = value(i);
      long long port = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw ECommandLineError("--port: '" + text + "' is not a port number from 1 to 65535");
      line.Port = static_cast<int>(port);
      portGiven = true;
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
  return line;
}

}  // namespace corvalis::host
