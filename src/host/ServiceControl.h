#pragma once
// What the operator starts and stops, from the window or headless: the listener, and with
// "Stop" every remote-method session. The application implements it; the window's logic
// drives it through this and nothing else.
#include <optional>

namespace corvalis::host {

class IServiceControl {
public:
  virtual ~IServiceControl() = default;
  // "Start": the listener on the port (1..65535, refused otherwise), unless it is active.
  virtual void StartListener(long long port) = 0;
  // "Stop": ends every remote-method session, then deactivates the listener (which lets
  // running requests finish).
  virtual void StopListener() = 0;
  virtual bool ListenerActive() const = 0;
  // The HTTPS port the listener uses when it serves HTTPS only ([HTTP] Enabled = false);
  // none while it serves HTTP.
  virtual std::optional<int> HttpsOnlyPort() const = 0;
};

}  // namespace corvalis::host
