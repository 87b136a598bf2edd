#include "host/ConfigCheck.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "host/ConfigReader.h"
#include "host/DescriptorLimit.h"
#include "host/ReadinessProbe.h"
#include "platform/http/CertificateExpiry.h"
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

bool OthersMayRead(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IROTH) != 0;
}

std::string Day(std::chrono::system_clock::time_point when) {
  const std::time_t time = std::chrono::system_clock::to_time_t(when);
  std::tm day{};
  gmtime_r(&time, &day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

// What a start accepts but leaves a secret open, a certificate about to be refused by
// browsers, or nobody able to log in.
// `complete`: every section was read (a section with a problem is left at its defaults, so that
// its absence says nothing).
std::vector<std::string> Warnings(const TConfiguration& configuration, bool complete) {
  std::vector<std::string> warnings;
  const auto warn = [&](const char* key, const std::string& text) {
    warnings.push_back(ProblemLine(configuration.File, key, "warning: " + text));
  };
  if (OthersMayRead(configuration.File))
    warn("(file)", "others may read this file, which holds the account hashes (chmod o-r)");
  if (const auto& https = configuration.Http.Https) {
    if (const auto end = http::CertificateExpiry(https->Certificate)) {
      const auto now = std::chrono::system_clock::now();
      if (*end < now) warn("HTTPS.Certificate", "the certificate expired on " + Day(*end));
      else if (*end < now + std::chrono::days(kCertificateWarningDays))
        warn("HTTPS.Certificate", "the certificate expires on " + Day(*end) + ", within " +
                                      std::to_string(kCertificateWarningDays) + " days");
    }
    if (OthersMayRead(https->PrivateKey))
      warn("HTTPS.PrivateKey", "others may read the private key " + https->PrivateKey.string() + " (chmod o-r)");
  }
  if (complete && configuration.Accounts.empty())
    warn("RemoteAccounts", "no accounts: every call that needs a login is refused");
  for (std::size_t i = 0; i < configuration.Accounts.size(); ++i) {
    const std::string& role = configuration.Accounts[i].Role;
    // Compared without regard to case, as calls compare them; no role at all is no typo.
    if (role.empty() || text::SameTextAscii(role, "admin") || text::SameTextAscii(role, "desenv") ||
        text::SameTextAscii(role, "application"))
      continue;
    warnings.push_back(ProblemLine(configuration.File, "RemoteAccounts[" + std::to_string(i) + "].Role",
                                   "warning: role \"" + role +
                                       "\" is none of admin, desenv or application (a typo?); the account loads "
                                       "anyway and may call only what no role restricts"));
  }
  return warnings;
}

// The line of `key` ("Limits.MaxConnections", "RemoteAccounts[1].Role") in the file, or of the
// nearest table that holds it when the key itself is absent; 0 when the file has neither.
std::size_t LineOf(const toml::table& root, std::string key) {
  while (!key.empty()) {
    if (const toml::node* node = root.at_path(key).node()) return node->source().begin.line;
    const auto cut = key.find_last_of(".[");
    if (cut == std::string::npos) break;
    key.erase(cut);
  }
  return 0;
}

// Each "FILE: KEY: text" given its line ("FILE:LINE: KEY: text"), and all in the file's order;
// those without a line come last, as they were.
void PlaceInFile(std::vector<std::string>& lines, const TConfiguration& read, const std::filesystem::path& file) {
  toml::table root;
  try {
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error&) {
    return;
  }
  std::vector<std::pair<std::size_t, std::string>> placed;
  for (auto& line : lines) {
    std::size_t at = 0;
    for (const auto& name : {read.File.string(), file.string()}) {
      if (name.empty() || !line.starts_with(name + ": ")) continue;
      const std::string rest = line.substr(name.size() + 2);
      at = LineOf(root, rest.substr(0, rest.find(": ")));
      if (at != 0) line = name + ":" + std::to_string(at) + ": " + rest;
      break;
    }
    placed.emplace_back(at == 0 ? SIZE_MAX : at, std::move(line));
  }
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  lines.clear();
  for (auto& [at, line] : placed) lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> CheckConfiguration(const std::filesystem::path& file, TConfiguration* configuration,
                                            bool openDatabase, std::vector<std::string>* warnings) {
  std::vector<std::string> problems;
  TConfiguration read;
  try {
    read = LoadConfiguration(file, &problems);
  } catch (const EConfigurationError& e) {  // the file itself: missing, unreadable, empty or not TOML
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
  PlaceInFile(problems, read, file);
  if (warnings) {
    *warnings = Warnings(read, problems.empty());
    PlaceInFile(*warnings, read, file);
  }
  if (configuration) *configuration = std::move(read);
  return problems;
}

}  // namespace corvalis::host
