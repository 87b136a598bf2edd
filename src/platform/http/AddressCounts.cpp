/*
 * Each public call takes the one lock, then hands its own map to the shared Enter or Leave. An
 * Enter that returned true needs one Leave with the same key; after a false one, a Leave would
 * lower what other holders count.
 */
#include "platform/http/AddressCounts.h"

#include <algorithm>

namespace corvalis::http {

bool TAddressCounts::EnterRequest(const std::string& key, std::size_t limit) {
  std::lock_guard lock(FLock);
  return Enter(FRequests, key, limit);
}

void TAddressCounts::LeaveRequest(const std::string& key) {
  std::lock_guard lock(FLock);
  Leave(FRequests, key);
}

// With MaxConnections 100 and a setting of 80 the limit is min(80, 50) = 50; with MaxConnections 1
// the half is 0 and is raised to 1.
bool TAddressCounts::EnterConnection(const std::string& key, const TListenerSettings& settings) {
  // Never all of them: one address alone cannot hold every connection.
  const std::size_t limit =
      std::min(settings.MaxConnectionsPerAddress, std::max<std::size_t>(1, settings.MaxConnections / 2));
  std::lock_guard lock(FLock);
  return Enter(FConnections, key, limit);
}

void TAddressCounts::LeaveConnection(const std::string& key) {
  std::lock_guard lock(FLock);
  Leave(FConnections, key);
}

bool TAddressCounts::Enter(TCounts& counts, const std::string& key, std::size_t limit) {
  auto& count = counts[key];
  if (count >= limit) {
    // Reached only with a limit of 0: counts[key] has just made this entry.
    if (count == 0) counts.erase(key);
    return false;
  }
  ++count;
  return true;
}

void TAddressCounts::Leave(TCounts& counts, const std::string& key) {
  const auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace corvalis::http
