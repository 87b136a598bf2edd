#pragma once
// The process-wide objects in start-up order; the destructor releases them in reverse:
// the start-up fiscal module (its connection closes), the listener (deactivated first, so no
// request is in progress afterwards), the web request handler's pool with its web modules,
// and last the server container (its method server stops).
#include <filesystem>
#include <memory>

#include "host/Configuration.h"
#include "platform/http/HttpListener.h"
#include "platform/http/WebModulePool.h"
#include "server/ServerContainerUnit1.h"
#include "services/CorvalisFiscal.h"

namespace corvalis::host {

class Application {
public:
  // Start-up: settings, web request handler, inactive listener, then the fiscal module that
  // connects to the database as the start-up check. Throws what failed; whatever was created
  // by then is released.
  Application(Configuration configuration, std::filesystem::path programFolder);
  ~Application();

  http::HttpListener& Listener() { return *FServer; }
  http::WebModulePool& WebRequestHandler() { return *FWebRequestHandler; }

  // "Start": the listener on the port (1..65535), unless it is active already.
  void StartListener(long long port);
  // "Stop": ends every remote-method session, then deactivates the listener.
  void StopListener();
  // The headless stop: no new connections; requests already read finish and their replies are
  // written, for at most the configured ShutdownTimeout; then as StopListener. False when
  // requests were still running at the limit (the listener is then left as it is).
  bool DrainAndStopListener();

private:
  server::TRemoteAccounts FAccounts;
  std::chrono::seconds FShutdownTimeout;
  std::unique_ptr<server::TServerContainer1> FServerContainer;
  std::unique_ptr<http::WebModulePool> FWebRequestHandler;
  std::unique_ptr<http::HttpListener> FServer;
  std::unique_ptr<services::TCorvalisFiscal> FFiscal;
};

// The folder that holds the running program file.
std::filesystem::path ProgramFolder();

}  // namespace corvalis::host
