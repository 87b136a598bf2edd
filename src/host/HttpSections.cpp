/*
 * Reads the [HTTP] and [HTTPS] tables of the configuration and stops at the first problem with an
 * exception naming the file, the key and the cause. Small readers check a value's type, and its
 * range where it has one, before it is stored. Connection settings go straight into the caller's
 * listener settings, while the plain HTTP switch and the HTTPS settings come back in the result.
 * Checks for missing or conflicting keys wait until the table concerned has been read whole.
 */
#include "host/HttpSections.h"

#include <string>
#include <vector>

#include "host/Configuration.h"

namespace corvalis::host {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& key, const std::string& problem) {
  throw EConfigurationError(file.string() + ": " + key + ": " + problem);
}

// Null means the table is absent, which is no error and leaves the defaults; a plain value under
// that name, such as HTTP = 5, is refused.
const toml::table* Section(const toml::table& root, const char* name, const std::filesystem::path& file) {
  const toml::node_view node = root[name];
  if (!node) return nullptr;
  const toml::table* table = node.as_table();
  if (!table) Fail(file, name, std::string("expected a table [") + name + "]");
  return table;
}

bool Boolean(const toml::node& node, const std::filesystem::path& file, const std::string& key) {
  if (!node.is_boolean()) Fail(file, key, "expected true or false");
  return *node.value<bool>();
}

// Both bounds are allowed values. The type is not converted: 5.0 or "5" is refused, not read as 5.
std::int64_t Integer(const toml::node& node, const std::filesystem::path& file, const std::string& key,
                     std::int64_t min, std::int64_t max) {
  if (!node.is_integer()) Fail(file, key, "expected an integer");
  const std::int64_t number = *node.value<std::int64_t>();
  if (number < min || number > max)
    Fail(file, key, std::to_string(number) + " is out of range " + std::to_string(min) + " to " + std::to_string(max));
  return number;
}

// A header value written into every reply as it stands: printable ASCII only (no line break
// can add a header), short, and naming the max-age a browser needs.
std::string HeaderValue(const toml::node& node, const std::filesystem::path& file, const std::string& key) {
  if (!node.is_string()) Fail(file, key, "expected a text such as \"max-age=31536000\"");
  const std::string value = *node.value<std::string>();
  if (value.size() > 256) Fail(file, key, "longer than 256 characters");
  // Bytes from 0x80 up fail either way: they are negative where char is signed and above 0x7E
  // where it is not.
  for (const char c : value)
    if (c < 0x20 || c > 0x7E) Fail(file, key, "only printable ASCII characters are allowed");
  // The lower-case copy serves only the search; "Max-Age=600" passes and is returned as written.
  std::string lower = value;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower.find("max-age=") == std::string::npos) Fail(file, key, "expected a max-age, e.g. \"max-age=31536000\"");
  return value;
}

}  // namespace

// The listener settings change key by key, so after an exception they may already hold some of the
// new values.
THttpSections ReadHttpSections(const toml::table& root, const std::filesystem::path& file,
                               http::TListenerSettings& listener) {
  THttpSections sections;
  if (const toml::table* table = Section(root, "HTTP", file)) {
    for (const auto& [name, node] : *table) {
      const std::string key = "HTTP." + std::string(name.str());
      if (name == "Enabled") {
        sections.HttpEnabled = Boolean(node, file, key);
      } else if (name == "KeepAlive") {
        listener.KeepAlive = Boolean(node, file, key);
      } else if (name == "IdleTimeoutSeconds") {
        listener.IdleTimeout = std::chrono::seconds(Integer(node, file, key, 1, 3600));
      } else if (name == "MaxRequestsPerConnection") {
        listener.MaxRequestsPerConnection = static_cast<std::size_t>(Integer(node, file, key, 1, 1000000));
      } else if (name == "Compression") {
        listener.Compression = Boolean(node, file, key);
      } else if (name == "TrustedProxies") {
        const toml::array* list = node.as_array();
        if (!list) Fail(file, key, "expected a list of addresses and CIDR ranges");
        std::vector<std::string> entries;
        for (const auto& entry : *list) {
          if (!entry.is_string()) Fail(file, key, "expected a list of addresses and CIDR ranges");
          entries.push_back(*entry.value<std::string>());
        }
        try {
          // The whole list is parsed before the assignment, so a bad entry leaves the previous
          // proxies in place; its error is rethrown with the key's name.
          listener.TrustedProxies = http::TTrustedProxies(entries);
        } catch (const http::ETrustedProxyError& e) {
          Fail(file, key, e.what());
        }
      } else {
        // A misspelt key such as "KeepAliv" stops here instead of silently leaving the default in
        // force.
        Fail(file, key, "unknown key");
      }
    }
  }
  if (const toml::table* table = Section(root, "HTTPS", file)) {
    THttpsSettings https;
    // Presence needs its own flag, since the number alone does not tell whether the key was given.
    // The two paths need none: an empty name is refused, so an empty path means missing.
    bool port = false;
    for (const auto& [name, node] : *table) {
      const std::string key = "HTTPS." + std::string(name.str());
      if (name == "Port") {
        https.Port = static_cast<int>(Integer(node, file, key, 1, 65535));
        port = true;
      } else if (name == "Certificate" || name == "PrivateKey") {
        if (!node.is_string() || node.value<std::string>()->empty()) Fail(file, key, "expected a file name");
        // A relative name counts from the configuration file's folder, not the working directory:
        // with /etc/ws/a.toml, "tls/../c.pem" becomes /etc/ws/c.pem. An absolute path is kept
        // unchanged.
        const std::filesystem::path path = *node.value<std::string>();
        (name == "Certificate" ? https.Certificate : https.PrivateKey) =
            path.is_relative() ? (file.parent_path() / path).lexically_normal() : path;
      } else if (name == "StrictTransportSecurity") {
        https.StrictTransportSecurity = HeaderValue(node, file, key);
      } else {
        Fail(file, key, "unknown key");
      }
    }
    if (!port) Fail(file, "HTTPS.Port", "missing");
    if (https.Certificate.empty()) Fail(file, "HTTPS.Certificate", "missing");
    if (https.PrivateKey.empty()) Fail(file, "HTTPS.PrivateKey", "missing");
    sections.Https = std::move(https);
  }
  // With plain HTTP off and no [HTTPS] table, there would be nothing to listen on.
  if (!sections.HttpEnabled && !sections.Https) Fail(file, "HTTP.Enabled", "false needs an [HTTPS] section");
  return sections;
}

}  // namespace corvalis::host
