/*
 * Turns the [Limits] table into a TLimits and fits the process's open-file limit to the connection
 * ceiling. ReadLimits starts from the defaults, finds each key present in one table of names,
 * ranges and setters, and then checks the one rule that spans two values. The first wrong entry
 * throws, so a caller gets a complete structure or none. EnsureDescriptorLimit works on a plain
 * count and changes the limit of the whole process.
 */
#include "host/Limits.h"

#include <sys/resource.h>

#include <functional>
#include <limits>
#include <string>

#include "host/Configuration.h"
#include "host/LimitsReader.h"

namespace corvalis::host {
namespace {

// Being [[noreturn]], it ends ReadLimits at each failed check, so the pointers tested there are
// not null in the lines that follow.
[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& key, const std::string& problem) {
  throw EConfigurationError(file.string() + ": " + key + ": " + problem);
}

// One accepted key. Min and Max are inclusive and in the key's own unit, such as seconds or MiB;
// Set converts the number and relies on the range having been checked before.
struct TKey {
  const char* Name;
  std::int64_t Min;
  std::int64_t Max;
  std::function<void(TLimits&, std::int64_t)> Set;
};

constexpr std::int64_t kMiB = 1024 * 1024;

// A new key needs a row here and nothing in ReadLimits. Choose its Max so that the setter's
// conversion fits: 65535 fits the int of ListenBacklog, and 1 << 20 MiB times kMiB is 2^40 bytes,
// well within 64 bits.
const TKey kKeys[] = {
    {"ListenBacklog", 1, 65535, [](TLimits& l, std::int64_t v) { l.Listener.ListenBacklog = static_cast<int>(v); }},
    {"MaxConnections", 1, 1000000, [](TLimits& l, std::int64_t v) { l.Listener.MaxConnections = v; }},
    {"MaxConnectionsPerAddress", 1, 1000000,
     [](TLimits& l, std::int64_t v) { l.Listener.MaxConnectionsPerAddress = v; }},
    {"MaxRequestsPerAddress", 1, 1000000, [](TLimits& l, std::int64_t v) { l.Listener.MaxRequestsPerAddress = v; }},
    {"HeaderTimeoutSeconds", 1, 3600,
     [](TLimits& l, std::int64_t v) { l.Listener.HeaderTimeout = std::chrono::seconds(v); }},
    {"RequestTimeoutSeconds", 1, 3600,
     [](TLimits& l, std::int64_t v) { l.Listener.RequestTimeout = std::chrono::seconds(v); }},
    {"MinBodyRate", 0, 1 << 30, [](TLimits& l, std::int64_t v) { l.Listener.MinBodyRate = v; }},
    {"BodyMemoryBudgetMiB", 1, 1 << 20, [](TLimits& l, std::int64_t v) { l.Listener.BodyMemoryBudget = v * kMiB; }},
    {"DrainTimeoutSeconds", 0, 600,
     [](TLimits& l, std::int64_t v) { l.Listener.DrainTimeout = std::chrono::seconds(v); }},
    {"DrainLimitMiB", 0, 1 << 20, [](TLimits& l, std::int64_t v) { l.Listener.DrainLimit = v * kMiB; }},
    {"PasswordCheckThreads", 0, 256, [](TLimits& l, std::int64_t v) { l.Listener.CheckThreads = v; }},
    {"PasswordFailuresPerAddress", 1, 1000000,
     [](TLimits& l, std::int64_t v) { l.Credentials.FailuresPerAddress = v; }},
    {"PasswordFailuresPerUser", 1, 1000000, [](TLimits& l, std::int64_t v) { l.Credentials.FailuresPerUser = v; }},
    {"PasswordFailuresPerAccount", 1, 1000000,
     [](TLimits& l, std::int64_t v) { l.Credentials.FailuresPerAccount = v; }},
    {"PasswordFailureRefillSeconds", 1, 86400,
     [](TLimits& l, std::int64_t v) { l.Credentials.Refill = std::chrono::seconds(v); }},
    {"MaxSessions", 1, 100000000, [](TLimits& l, std::int64_t v) { l.Sessions.MaxSessions = v; }},
    {"MaxSessionsPerAccount", 1, 100000000, [](TLimits& l, std::int64_t v) { l.Sessions.MaxSessionsPerUser = v; }},
    {"BodyValuesPerParameter", 1, 100000000,
     [](TLimits& l, std::int64_t v) { l.BodyValuesPerParameter = static_cast<std::size_t>(v); }},
    {"DeltaMaxTables", 1, 1000000, [](TLimits& l, std::int64_t v) { l.Delta.Tables = static_cast<std::size_t>(v); }},
    {"DeltaMaxColumns", 1, 65536, [](TLimits& l, std::int64_t v) { l.Delta.Columns = static_cast<std::size_t>(v); }},
    {"DeltaMaxRows", 1, 100000000, [](TLimits& l, std::int64_t v) { l.Delta.Rows = static_cast<std::size_t>(v); }},
    {"DeltaMaxValues", 1, 1000000000,
     [](TLimits& l, std::int64_t v) { l.Delta.Values = static_cast<std::size_t>(v); }},
    {"DeltaMaxChanges", 1, 100000000,
     [](TLimits& l, std::int64_t v) { l.Delta.Changes = static_cast<std::size_t>(v); }},
    {"DeltaMaxStreamMiB", 1, 1024,
     [](TLimits& l, std::int64_t v) { l.Delta.StreamBytes = static_cast<std::size_t>(v * kMiB); }},
    {"MaxSessionLifetimeMinutes", 0, 525600,
     [](TLimits& l, std::int64_t v) { l.Sessions.MaxLifetime = std::chrono::minutes(v); }},
    {"ReplyCacheMiB", 0, 1 << 20, [](TLimits& l, std::int64_t v) { l.ReplyCache.MaxBytes = v * kMiB; }},
    {"ReplyCacheSeconds", 0, 86400 * 365,
     [](TLimits& l, std::int64_t v) { l.ReplyCache.TimeToLive = std::chrono::seconds(v); }},
};

}  // namespace

TLimits ReadLimits(const toml::table& root, const std::filesystem::path& file) {
  TLimits limits;
  const toml::node_view node = root["Limits"];
  // Without the table the defaults are returned at once, and the comparison of the two timeouts
  // below does not run.
  if (!node) return limits;
  const toml::table* table = node.as_table();
  if (!table) Fail(file, "Limits", "expected a table [Limits]");
  for (const auto& [name, value] : *table) {
    const std::string key = "Limits." + std::string(name.str());
    const TKey* known = nullptr;
    // The scan has no early exit; the names in kKeys are unique, so at most one row matches.
    for (const auto& candidate : kKeys)
      if (name.str() == candidate.Name) known = &candidate;
    if (!known) Fail(file, key, "unknown key");
    // Asked before value(), which also converts other types, so that 5.0 or true is refused
    // instead of becoming a number. It also means the optional below is never empty.
    if (!value.is_integer()) Fail(file, key, "expected an integer");
    const std::int64_t number = *value.value<std::int64_t>();
    // HeaderTimeoutSeconds = 0, for example, ends with "0 is out of range 1 to 3600".
    if (number < known->Min || number > known->Max)
      Fail(file, key,
           std::to_string(number) + " is out of range " + std::to_string(known->Min) + " to " +
               std::to_string(known->Max));
    known->Set(limits, number);
  }
  // Compared only after the loop, because the keys may come in either order and one may be absent.
  // An absent one takes part with its default, so setting RequestTimeoutSeconds alone can fail
  // here too.
  if (limits.Listener.HeaderTimeout > limits.Listener.RequestTimeout)
    Fail(file, "Limits.HeaderTimeoutSeconds", "must not be longer than Limits.RequestTimeoutSeconds");
  return limits;
}

void EnsureDescriptorLimit(std::size_t maxConnections, const std::filesystem::path& configFile) {
  const rlim_t needed = static_cast<rlim_t>(maxConnections + http::kReservedDescriptors);
  rlimit limit{};
  // A limit that cannot be read is left alone without an error, and a soft limit that is already
  // high enough is never lowered.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  // The soft limit cannot go above the hard one, so this case is refused here, where the message
  // can give both numbers.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
    throw EConfigurationError(
        configFile.string() + ": Limits.MaxConnections: " + std::to_string(maxConnections) + " connections need " +
        std::to_string(needed) + " open files, but the hard limit is " + std::to_string(limit.rlim_max) +
        "; raise it (ulimit -Hn, or LimitNOFILE= in a service unit) or lower Limits.MaxConnections");
  // Only the soft value changes; setrlimit writes both, so the hard limit goes back as it was
  // read.
  limit.rlim_cur = needed;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    throw EConfigurationError(configFile.string() + ": Limits.MaxConnections: cannot raise the open-file limit to " +
                              std::to_string(needed));
}

}  // namespace corvalis::host
