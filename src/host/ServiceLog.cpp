/*
 * Builds the texts in which the service describes itself and finds what differs between two
 * configurations. StartLine joins the version, process, database and listening addresses, using
 * DatabaseText and ListenText. ChangedKeys walks the schema and compares each section as a whole,
 * as a list of accounts, or key by key.
 */
#include "host/ServiceLog.h"

#include <unistd.h>

#include <algorithm>

#include "host/CommandLine.h"
#include "host/ConfigSchema.h"

namespace corvalis::host {
namespace {

bool SameAccounts(const server::TRemoteAccounts& a, const server::TRemoteAccounts& b) {
  const auto same = [](const server::TRemoteAccount& x, const server::TRemoteAccount& y) {
    // Once both are known to have a password or both to lack one, testing x alone is enough to
    // dereference the two below.
    if (x.User != y.User || x.Role != y.Role || x.Password.has_value() != y.Password.has_value()) return false;
    return !x.Password || (x.Password->Iterations == y.Password->Iterations && x.Password->Salt == y.Password->Salt &&
                           x.Password->Key == y.Password->Key);
  };
  // The form with four iterators also compares the lengths, so an added or removed account counts
  // as a change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// The keys whose value the schema cannot read back, compared here.
bool ChangedWithoutGet(std::string_view section, std::string_view key, const TConfiguration& was,
                       const TConfiguration& next) {
  if (section == "HTTP" && key == "TrustedProxies")
    return !(was.Listener.TrustedProxies == next.Listener.TrustedProxies);
  if (section == "Log" && key == "Access") return was.AccessLog != next.AccessLog;
  if (section == "HTTPS" && was.Http.Https && next.Http.Https) {
    const auto &a = *was.Http.Https, &b = *next.Http.Https;
    if (key == "Certificate") return a.Certificate != b.Certificate;
    if (key == "PrivateKey") return a.PrivateKey != b.PrivateKey;
    if (key == "StrictTransportSecurity") return a.StrictTransportSecurity != b.StrictTransportSecurity;
  }
  // A key with neither a getter in the schema nor a branch above counts as unchanged, so a new one
  // of that kind needs its branch here.
  return false;
}

}  // namespace

std::string DatabaseText(const db::ConnectionParams& params) {
  const auto value = [&params](const char* key) {
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
  };
  std::string text = value("DriverID");
  // An empty part is dropped together with the words before it, so a missing user leaves no
  // dangling " as ".
  const auto add = [&text](std::string_view before, const std::string& part) {
    if (part.empty()) return;
    text += before;
    text += part;
  };
  add(" ", value("Database"));
  add(" ", value("DataSource"));
  add(" on ", value("Server"));
  // The port is added only after a server; otherwise ":5432" would be attached to the database
  // name.
  if (!value("Server").empty()) add(":", value("Port"));
  if (!text.starts_with("SQLite")) add(" as ", value("User_Name"));
  return text;
}

std::string ListenText(const std::vector<http::THttpListener::TBinding>& bindings, bool tls) {
  std::string text;
  for (const auto& binding : bindings) {
    if (binding.Tls != tls) continue;
    if (!text.empty()) text += ", ";
    const bool v6 = binding.Address.find(':') != std::string::npos;
    text += std::string(tls ? "https://" : "http://") + (v6 ? "[" + binding.Address + "]" : binding.Address) + ":" +
            std::to_string(binding.Port) + "/";
  }
  return text;
}

std::string StartLine(const TConfiguration& configuration, const std::vector<http::THttpListener::TBinding>& bindings) {
  std::string line = VersionText();  // "corvalis-ws (CorvalisWS) 1.0.0 (commit abc)\n"
  // Removes the newline that ends the version text, so that the whole start message stays on one
  // line.
  line.pop_back();
  line += " started: PID " + std::to_string(::getpid()) + ", configuration " + configuration.File.string() +
          ", database " + DatabaseText(configuration.Database) + ", listening on ";
  std::string where = ListenText(bindings, false);
  const std::string secure = ListenText(bindings, true);
  if (!where.empty() && !secure.empty()) where += ", ";
  return line + where + secure;
}

std::vector<std::string> ChangedKeys(const TConfiguration& was, const TConfiguration& next) {
  std::vector<std::string> names;
  for (const auto& section : ConfigSchema()) {
    if (section.Changed && section.Changed(was, next)) {
      names.emplace_back(section.Name);
      // The section is named once as a whole, and its keys are not compared again.
      continue;
    }
    if (section.Name == "RemoteAccounts") {
      if (!SameAccounts(was.Accounts, next.Accounts)) names.emplace_back(section.Name);
      continue;
    }
    for (const auto& key : section.Keys) {
      const bool changed =
          key.Get ? key.Get(was) != key.Get(next) : ChangedWithoutGet(section.Name, key.Name, was, next);
      if (changed) names.push_back(std::string(section.Name) + "." + std::string(key.Name));
    }
  }
  return names;
}

}  // namespace corvalis::host
