#include "host/ConfigCheck.h"

#include <unistd.h>

#include "host/ConfigReader.h"
#include "host/DescriptorLimit.h"
#include "host/ReadinessProbe.h"
#include "platform/http/TlsContext.h"
#include "platform/text/AsciiText.h"

namespace corvalis::host {
namespace {

// A driver's message may run over several lines; each problem is one.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The certificate and key as the listener loads them; the message names the file at fault.
void CheckTls(const TConfiguration& configuration, std::vector<std::string>& problems) {
  const auto& https = configuration.Http.Https;
  if (!https) return;
  try {
    http::TTlsContext(https->Certificate, https->PrivateKey);
  } catch (const http::ETlsError& e) {
    const std::string message = e.what();
    const char* key = message.starts_with(https->PrivateKey.string() + ":")    ? "HTTPS.PrivateKey"
                      : message.starts_with(https->Certificate.string() + ":") ? "HTTPS.Certificate"
                                                                               : "HTTPS";
    problems.push_back(ProblemLine(configuration.File, key, message));
  }
}

// The access log is opened for appending at start; its folder must let the service create it.
void CheckAccessLog(const TConfiguration& configuration, std::vector<std::string>& problems) {
  const std::string& log = configuration.AccessLog;
  if (log.empty() || log == kAccessLogOff || log == kAccessLogStdout) return;
  const std::filesystem::path path = log;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  const std::filesystem::path target = exists ? path : path.parent_path();
  if (access(target.c_str(), W_OK) != 0)
    problems.push_back(ProblemLine(configuration.File, "Log.Access", "cannot write " + target.string()));
}

}  // namespace

std::vector<std::string> CheckConfiguration(const std::filesystem::path& file, TConfiguration* configuration,
                                            bool openDatabase) {
  std::vector<std::string> problems;
  TConfiguration read;
  try {
    read = LoadConfiguration(file, &problems);
  } catch (const EConfigurationError& e) {  // the file itself: missing or not TOML
    problems.push_back(e.what());
    return problems;
  }
  CheckTls(read, problems);
  CheckAccessLog(read, problems);
  try {
    EnsureDescriptorLimit(read.Listener.MaxConnections, read.File);
  } catch (const EConfigurationError& e) {
    problems.push_back(e.what());
  }
  if (openDatabase && read.Database.contains("DriverID")) {
    try {
      PingDatabase(read.Database);
    } catch (const std::exception& e) {
      problems.push_back(ProblemLine(read.File, "Database", std::string("cannot open the database: ") + e.what()));
    }
  }
  for (auto& problem : problems) problem = OneLine(problem);
  if (configuration) *configuration = std::move(read);
  return problems;
}

std::vector<std::string> ConfigurationWarnings(const TConfiguration& configuration) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < configuration.Accounts.size(); ++i) {
    const std::string& role = configuration.Accounts[i].Role;
    // Compared without regard to case, as calls compare them.
    if (text::SameTextAscii(role, "admin") || text::SameTextAscii(role, "desenv") ||
        text::SameTextAscii(role, "application"))
      continue;
    warnings.push_back(ProblemLine(configuration.File, "RemoteAccounts[" + std::to_string(i) + "].Role",
                                   "role \"" + role +
                                       "\" is none of admin, desenv or application (a typo?); the account loads "
                                       "anyway and may call only what no role restricts"));
  }
  return warnings;
}

}  // namespace corvalis::host
