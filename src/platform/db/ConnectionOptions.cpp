/*
 * Turns a connection's text parameters into typed, range-checked options. Parsing starts from the
 * struct's defaults and replaces them key by key, and the first unacceptable value throws an error
 * naming its key, so a caller gets a complete set or none. SSLMode and SSLRootCert are only
 * checked here and are not copied into the result.
 */
#include "platform/db/ConnectionOptions.h"

#include <charconv>

#include "platform/text/AsciiText.h"

namespace corvalis::db {
namespace {

const std::string* Find(const ConnectionParams& params, const char* key) {
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &it->second;
}

long long Integer(const ConnectionParams& params, const char* key, long long fallback, long long low, long long high) {
  const std::string* text = Find(params, key);
  if (!text) return fallback;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Parsing stops at the first character that is not part of the number, so the end test is what
  // refuses "30s" instead of reading it as 30. A number too large for long long is reported
  // through ec.
  if (text->empty() || ec != std::errc() || end != text->data() + text->size() || value < low || value > high)
    throw EConnectionOptionError(key, "expected an integer from " + std::to_string(low) + " to " +
                                          std::to_string(high) + ", not \"" + *text + "\"");
  return value;
}

// An absent key means false, but a present one must be a recognised spelling: "yes" or an empty
// value throws.
bool Boolean(const ConnectionParams& params, const char* key) {
  const std::string* text = Find(params, key);
  if (!text) return false;
  if (text::SameTextAscii(*text, "true") || *text == "1") return true;
  if (text::SameTextAscii(*text, "false") || *text == "0") return false;
  throw EConnectionOptionError(key, "expected true or false, not \"" + *text + "\"");
}

}  // namespace

TConnectionOptions ParseConnectionOptions(const ConnectionParams& params) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  TConnectionOptions options;
  options.Pooled = Boolean(params, "Pooled");
  // The current default doubles as the fallback, and the upper bound keeps the narrowing to int
  // lossless.
  options.PoolMaximum = static_cast<int>(Integer(params, "POOL_MaximumItems", options.PoolMaximum, 1, 10000));
  options.PoolWaitTimeout =
      milliseconds(Integer(params, "POOL_WaitTimeout", options.PoolWaitTimeout.count(), 0, 3600000));
  options.LoginTimeout = seconds(Integer(params, "LoginTimeout", options.LoginTimeout.count(), 1, 3600));
  options.CmdExecTimeout = milliseconds(Integer(params, "CmdExecTimeout", options.CmdExecTimeout.count(), 1, 86400000));
  options.BusyTimeout = milliseconds(Integer(params, "BusyTimeout", options.BusyTimeout.count(), 0, 3600000));
  options.MaxConnectionsInUse =
      static_cast<int>(Integer(params, "MaxConnectionsInUse", options.MaxConnectionsInUse, 1, 10000));
  // PostgreSQL's TLS: libpq's own modes, checked here so that a typo stops start-up instead of
  // falling back to libpq's unverified default.
  if (const std::string* mode = Find(params, "SSLMode")) {
    bool known = false;
    // The comparison is exact, so "Require" is refused.
    for (const char* name : {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"})
      known |= *mode == name;
    if (!known)
      throw EConnectionOptionError(
          "SSLMode", "expected disable, allow, prefer, require, verify-ca or verify-full, not \"" + *mode + "\"");
  }
  // Leaving the key out is fine; giving it without a file name is not.
  if (const std::string* root = Find(params, "SSLRootCert"); root && root->empty())
    throw EConnectionOptionError("SSLRootCert", "expected a file name");
  return options;
}

}  // namespace corvalis::db
