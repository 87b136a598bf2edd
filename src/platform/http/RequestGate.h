#pragma once
// A step between reading a request and dispatching it: it may answer the request itself, or
// ask for a slow check that runs apart from the dispatch threads, before any web module is
// taken: on the password lane when it hashes a password, on the check threads otherwise, so
// that no check waits behind password hashes but its own.
#include <chrono>
#include <functional>
#include <optional>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"

namespace corvalis::http {

struct TAdmission {
  // Set: send this reply instead of dispatching.
  std::optional<TWebResponse> Reply;
  // Set (and no Reply): run it on a check thread; a reply it gives is sent instead of
  // dispatching, none lets the request go on to dispatch.
  std::function<std::optional<TWebResponse>()> Check;
  // With Reply: the reply is sent from the listener's background thread (lowest priority)
  // rather than at once from the I/O thread: for refusals that a flood would multiply.
  bool Background = false;
  // With Reply: refused because the source address spent its own failure budget; the listener
  // serves that address's next connections apart for a while (TRefusedAddresses).
  bool AddressSpent = false;
  // With Check: it does not start before then (a check taking its turn); the request waits
  // for it holding only its connection.
  std::optional<std::chrono::steady_clock::time_point> NotBefore{};
  // With Check: it hashes a password. It runs on the password lane, served in turn by client
  // address (ListenerRuntime.h), never on the check threads.
  bool Hashes = false;
};

class TRequestGate {
public:
  virtual ~TRequestGate() = default;
  // Called on an I/O thread with the whole request; must not block. Thread-safe.
  virtual TAdmission Admit(const TWebRequest& request) const = 0;
};

}  // namespace corvalis::http
