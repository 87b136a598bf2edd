#pragma once
// The HTTP listener: accepts connections on every local IPv4 address and, where the system
// offers IPv6, every IPv6 address, on the HTTP port, the HTTPS port or both; reads one whole
// request (bounded header and body, header and request timeouts, a minimum body rate, a
// process-wide budget for the bodies held) before it asks the pool for a web module,
// dispatches, writes the reply and closes the connection, or, with persistent connections,
// reads the next request. HTTP and HTTPS share the same dispatch, gate and limits.
//
// A slow or silent client holds only a socket, never a web module. A dispatch runs on the I/O
// thread that read its request while a dispatch place is free and nothing waits for one, and
// at most all I/O threads but one are inside a dispatch at a time, so the I/O goes on while a
// dispatch waits on the database; otherwise it runs on a worker thread. A connection on the
// lane apart never dispatches on its own thread. A gate's slow check never runs on an I/O
// thread: checks have threads of their own, so that a flood of them never delays a dispatch.
//
// The parts, internal to this folder (README.md): the runtime of one activation
// (ListenerRuntime.h) and its life cycle (ListenerLifeCycle.h), the acceptors (Acceptors.h),
// the connection (Connection.h) with its reply in parts (StreamedReply.h) and its reply head
// (ReplyHead.h).
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/ListenerSettings.h"
#include "platform/http/RequestGate.h"
#include "platform/http/TlsContext.h"
#include "platform/http/WebModulePool.h"

namespace corvalis::http {

class EBindError : public std::runtime_error {
public:
  // `where`: the address and port that could not be bound ("0.0.0.0:8080"), when one was.
  explicit EBindError(const std::string& message, std::string where = {})
      : std::runtime_error(message), FWhere(std::move(where)) {}
  const std::string& Where() const { return FWhere; }

private:
  std::string FWhere;
};

class THttpListener {
public:
  explicit THttpListener(TWebModulePool& pool, TListenerSettings settings = {});
  ~THttpListener();  // deactivates first
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  // The port that the next activation binds; refused outside 1..65535.
  void SetDefaultPort(long long port);
  int DefaultPort() const { return FDefaultPort; }
  // HTTPS on `port` beside HTTP from the next activation on; a null context turns it off.
  void SetHttps(std::shared_ptr<TTlsContext> context, long long port);
  int HttpsPort() const { return FTls ? FHttpsPort : 0; }
  // The addresses the next activation binds its ports on; none: every IPv4 and IPv6 address.
  void SetListenAddresses(std::vector<std::string> addresses) { FListenAddresses = std::move(addresses); }
  // What the activation listens on, bound or handed over: "0.0.0.0", "::1", ...
  struct TBinding {
    std::string Address;
    unsigned short Port = 0;
    bool Tls = false;
  };
  std::vector<TBinding> Bindings() const;
  // Off: the next activation serves HTTPS only (it must be set then).
  void SetHttpEnabled(bool enabled) { FHttpEnabled = enabled; }
  bool HttpEnabled() const { return FHttpEnabled; }
  // Listening sockets handed over by the service manager (InheritedSockets.h), each serving
  // HTTPS when `Tls`: from the next activation on, the listener accepts on copies of these
  // instead of binding ports of its own.
  struct TAdoptedSocket {
    int Descriptor = -1;
    bool Tls = false;
  };
  void AdoptSockets(std::vector<TAdoptedSocket> sockets) { FAdopted = std::move(sockets); }
  bool Adopted() const { return !FAdopted.empty(); }
  // Asked for every request before dispatch, from the next activation on.
  void SetGate(std::shared_ptr<const TRequestGate> gate) { FGate = std::move(gate); }
  const TListenerSettings& Settings() const { return *FSettings; }
  // A reload, while active too: connections accepted from now on take `settings` (all but
  // ListenBacklog and CheckThreads, which only the next activation takes); open ones keep theirs.
  void Reconfigure(TListenerSettings settings);
  // A reload of the certificate and key: TLS connections accepted from now on use `context`;
  // open ones keep theirs. Nothing when HTTPS is off.
  void ReplaceTls(std::shared_ptr<TTlsContext> context);

  bool Active() const { return FRuntime != nullptr; }
  // Binds and starts accepting; on failure every binding opened so far is closed again,
  // the listener stays inactive and EBindError carries the reason.
  void Activate();
  // Stops listening, closes every open connection and waits for running checks and dispatches.
  void Deactivate();
  // Stops listening and closes the connections with no request in progress; requests already
  // read run on and their replies are written. Once none is left, deactivates and returns
  // true; false when some were still running after `limit` (the listener then stays as it is).
  bool Drain(std::chrono::milliseconds limit);
  // What is open and waiting right now, for the metrics; zeros while inactive. Safe from the
  // listener's own threads (a gate, a dispatch, an observer) and from the thread that activates.
  struct TCounts {
    std::size_t OpenConnections = 0;
    std::size_t DispatchesQueued = 0;       // leased a web module, waiting for a worker
    std::size_t PasswordChecksWaiting = 0;  // on the password lane, not started yet
  };
  TCounts Counts() const;
  // Number of bindings made by the last activation (0 while inactive).
  std::size_t BindingCount() const;

  struct Runtime;  // per activation: I/O threads, workers, acceptors, open connections

private:
  TWebModulePool& FPool;
  std::shared_ptr<const TListenerSettings> FSettings;  // the latest; a runtime's copy is shared
  std::shared_ptr<const TRequestGate> FGate;
  int FDefaultPort = 8080;
  bool FHttpEnabled = true;
  std::shared_ptr<TTlsContext> FTls;
  int FHttpsPort = 0;
  std::vector<TAdoptedSocket> FAdopted;
  std::vector<std::string> FListenAddresses;
  std::unique_ptr<Runtime> FRuntime;
};

}  // namespace corvalis::http
