#pragma once
// TAddressCounts: what each source address (AddressKey.h) holds of the listener right now,
// requests read and not yet answered and connections served, each against its ceiling.
// Thread-safe (one lock for both); an address at zero keeps no entry. Nothing throws but
// std::bad_alloc.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/http/ListenerSettings.h"

namespace corvalis::http {

class TAddressCounts {
public:
  // Counted against the per-address request ceiling `limit`; false when the address is at it.
  bool EnterRequest(const std::string& key, std::size_t limit);
  void LeaveRequest(const std::string& key);
  // Counted against the per-address connection ceiling; false when the address is at it.
  bool EnterConnection(const std::string& key, const TListenerSettings& settings);
  void LeaveConnection(const std::string& key);

private:
  using TCounts = std::unordered_map<std::string, std::size_t>;
  // One more for `key` unless it is at `limit`; an address at zero keeps no entry (the caller
  // holds FLock).
  static bool Enter(TCounts& counts, const std::string& key, std::size_t limit);
  static void Leave(TCounts& counts, const std::string& key);

  std::mutex FLock;
  TCounts FRequests;     // read and not yet answered
  TCounts FConnections;  // served
};

}  // namespace corvalis::http
