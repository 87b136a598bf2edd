#pragma once
// The service manager's readiness protocol, spoken without its library: one datagram of
// "NAME=value" lines per message to the socket NOTIFY_SOCKET names (a path, or "@name" for an
// abstract socket). Without NOTIFY_SOCKET every message is dropped, so the callers need not ask.
//   READY=1                        listening (again, after a reload)
//   RELOADING=1, MONOTONIC_USEC=   a reload began
//   STOPPING=1                     a stop began
//   STATUS=...                     what it waits for
//   EXTEND_TIMEOUT_USEC=...        the start takes longer than the manager's start timeout
#include <string>
#include <string_view>

namespace corvalis::host {

class TServiceNotifier {
public:
  TServiceNotifier() = default;  // tells nobody
  explicit TServiceNotifier(std::string socket);
  // NOTIFY_SOCKET's, which is then removed from the environment (no child takes it over).
  static TServiceNotifier FromEnvironment();

  bool Enabled() const { return !FSocket.empty(); }
  // Sends the lines as one message; a manager that does not take it is not the service's failure.
  void Send(std::string_view message) const;

  void Ready(std::string_view status) const;
  void Reloading() const;
  void Stopping() const;

private:
  std::string FSocket;
};

}  // namespace corvalis::host
