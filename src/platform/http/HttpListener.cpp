/*
 * Keeps the listener's configuration between activations and turns it into a running Runtime.
 * Activate reads what the setters stored; Reconfigure and ReplaceTls also publish their value to a
 * live Runtime under LiveLock, where new connections pick it up. A non-null FRuntime is what
 * active means, so without one the counts are zero and stopping does nothing.
 */
#include "platform/http/HttpListener.h"

#include <utility>

#include "platform/http/Acceptors.h"
#include "platform/http/ListenerLifeCycle.h"
#include "platform/http/ListenerRuntime.h"

namespace corvalis::http {

THttpListener::THttpListener(TWebModulePool& pool, TListenerSettings settings)
    : FPool(pool), FSettings(std::make_shared<const TListenerSettings>(std::move(settings))) {}

THttpListener::~THttpListener() { Deactivate(); }

namespace {
// Compared while still a long long: 4294967376 is refused here instead of being cut to 80 by the
// cast.
int CheckedPort(long long port) {
  if (port < 1 || port > 65535)
    throw EBindError("Port " + std::to_string(port) + " is out of range. Use a port from 1 to 65535.");
  return static_cast<int>(port);
}
}  // namespace

void THttpListener::SetDefaultPort(long long port) { FDefaultPort = CheckedPort(port); }

void THttpListener::SetHttps(std::shared_ptr<TTlsContext> context, long long port) {
  // Checked before FTls changes, so a refused port leaves the HTTPS setup as it was.
  if (context) FHttpsPort = CheckedPort(port);
  FTls = std::move(context);
}

void THttpListener::Reconfigure(TListenerSettings settings) {
  // A new object, not a change in place: connections holding the old one go on reading it
  // unchanged.
  FSettings = std::make_shared<const TListenerSettings>(std::move(settings));
  if (!FRuntime) return;
  std::lock_guard lock(FRuntime->LiveLock);
  FRuntime->Live = FSettings;
}

void THttpListener::ReplaceTls(std::shared_ptr<TTlsContext> context) {
  if (!FTls || !context) return;
  FTls = std::move(context);
  if (!FRuntime) return;
  std::lock_guard lock(FRuntime->LiveLock);
  FRuntime->LiveTls = FTls;
}

THttpListener::TCounts THttpListener::Counts() const {
  if (!FRuntime) return {};
  return {FRuntime->OpenConnections.load(), FRuntime->Workers.Queued(), FRuntime->Passwords.Waiting()};
}

std::size_t THttpListener::BindingCount() const { return FRuntime ? FRuntime->Acceptors.size() : 0; }

std::vector<THttpListener::TBinding> THttpListener::Bindings() const {
  std::vector<TBinding> bindings;
  if (!FRuntime) return bindings;
  for (const auto& acceptor : FRuntime->Acceptors) {
    boost::system::error_code ec;
    const auto local = acceptor->Socket->local_endpoint(ec);
    // A socket whose address cannot be read is left out, so the list may be shorter than
    // BindingCount().
    if (!ec) bindings.push_back({local.address().to_string(), local.port(), acceptor->Tls});
  }
  return bindings;
}

void THttpListener::Activate() {
  if (FRuntime) return;
  // Built in a local: when a bind below throws, its destructor releases the acceptors opened so
  // far and FRuntime stays null.
  auto runtime = std::make_unique<Runtime>(FSettings, FTls);
  runtime->Pool = &FPool;
  runtime->Gate = FGate;
  // Handed-over sockets replace binding entirely: the ports, the listen addresses and FHttpEnabled
  // are not consulted.
  if (!FAdopted.empty()) {
    for (const auto& adopted : FAdopted) {
      if (adopted.Tls && !FTls) throw EBindError("A socket for HTTPS was handed over, but HTTPS is not configured.");
      AdoptSocket(*runtime, adopted.Descriptor, adopted.Tls);
    }
  } else {
    if (!FHttpEnabled && !FTls) throw EBindError("Neither HTTP nor HTTPS is enabled.");
    if (FHttpEnabled) BindPort(*runtime, FDefaultPort, false, FSettings->ListenBacklog, FListenAddresses);
    if (FTls) BindPort(*runtime, FHttpsPort, true, FSettings->ListenBacklog, FListenAddresses);
  }
  for (auto& acceptor : runtime->Acceptors) Accept(*runtime, *acceptor);
  FRuntime = std::move(runtime);  // before any thread runs: Counts() reads it from them
  RunThreads(*FRuntime);
}

bool THttpListener::Drain(std::chrono::milliseconds limit) {
  if (!FRuntime) return true;
  const bool drained = DrainRuntime(*FRuntime, limit);
  // After false the runtime stays, no longer accepting; Deactivate then cuts off what is left.
  if (drained) Deactivate();
  return drained;
}

void THttpListener::Deactivate() {
  if (!FRuntime) return;
  // Joins the threads first, since destroying a joinable std::thread ends the process.
  StopRuntime(*FRuntime);
  FRuntime.reset();
}

}  // namespace corvalis::http
