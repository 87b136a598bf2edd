#pragma once
// The process-wide objects in start-up order; the destructor releases them in reverse:
// the start-up fiscal module (its connection closes), the listener (deactivated first, so no
// request is in progress afterwards), the web request handler's pool with its web modules,
// and last the server container (its method server stops).
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/Configuration.h"
#include "host/ReadinessProbe.h"
#include "host/ServiceControl.h"
#include "platform/log/AccessLog.h"
#include "platform/metrics/MetricsRegistry.h"
#include "platform/metrics/RequestMetrics.h"
#include "platform/metrics/StatusRing.h"
#include "platform/threads/Periodic.h"
#include "platform/http/HttpListener.h"
#include "platform/http/InheritedSockets.h"
#include "platform/http/WebModulePool.h"
#include "server/ServerContainerUnit1.h"
#include "services/CorvalisFiscal.h"

namespace corvalis::host {

class TApplication : public IServiceControl {
public:
  // Start-up: settings, web request handler, inactive listener, then the fiscal module that
  // connects to the database as the start-up check. Throws what failed; whatever was created
  // by then is released.
  // `headless`: the access log goes to standard output unless the configuration says otherwise.
  TApplication(TConfiguration configuration, std::filesystem::path programFolder, bool headless = false);
  ~TApplication() override;

  http::THttpListener& Listener() { return *FServer; }
  server::TServerContainer1& ServerContainer() { return *FServerContainer; }
  http::TWebModulePool& WebRequestHandler() { return *FWebRequestHandler; }

  void StartListener(long long port) override;
  void StopListener() override;
  bool ListenerActive() const override { return FServer->Active(); }
  std::optional<int> HttpsOnlyPort() const override;
  // The headless stop: no new connections; requests already read finish and their replies are
  // written, for at most the configured ShutdownTimeout; then as StopListener. False when
  // requests were still running at the limit (the listener is then left as it is).
  bool DrainAndStopListener();
  // The access log file is opened again (SIGHUP, after logrotate moved it).
  void ReopenLogs();
  // SIGHUP: the configuration file is read again and checked as --check-config does (without
  // opening the database). When it passes, the accounts and roles, the certificate and key,
  // the listener's limits and timeouts, [HTTP]'s per-connection keys, the shutdown time and
  // the access log take effect for new connections and requests, and open connections,
  // requests in flight and sessions go on; the access log file is opened again in any case.
  // When it fails, the running configuration stays. Returns what to tell the operator: the
  // problems, or the settings that changed but take effect only after a restart, then a line
  // naming every key that changed.
  std::vector<std::string> Reload();
  // Socket activation: the listener serves on these sockets instead of binding its ports; one
  // named "https", or on the HTTPS port, serves HTTPS.
  void AdoptSockets(const std::vector<http::TInheritedSocket>& sockets);
  // The ports of the adopted sockets, HTTPS ones with true.
  const std::vector<std::pair<unsigned short, bool>>& AdoptedPorts() const { return FAdoptedPorts; }
  // --https-port: the HTTPS port a reload keeps whatever the file says.
  void KeepHttpsPort(std::optional<int> port) { FHttpsPortGiven = port; }
  // The configuration in force: as read at start, with what each reload applied.
  const TConfiguration& Running() const { return FRunning; }
  // The text GET /metrics answers.
  std::string MetricsText() const { return FMetrics.Render(); }
  // What GET /status.json answers: the version, start, configuration file, refusals by reason
  // and the samples of the last minutes (one per kStatusInterval, kStatusSamples at most).
  std::string StatusJson() const;
  static constexpr std::chrono::seconds kStatusInterval{5};
  static constexpr std::size_t kStatusSamples = 180;  // 15 minutes

private:
  // ApplicationMetrics.cpp: the registry, and the samples of the status page.
  void RegisterMetrics(std::chrono::system_clock::time_point started);
  void StartStatusSamples();
  std::vector<double> StatusValues() const;
  struct TCacheCounts {
    std::uint64_t Hits = 0;
    std::uint64_t Misses = 0;
    std::uint64_t Bytes = 0;
  };
  TCacheCounts CacheCounts() const;
  std::uint64_t RefusalsTotal() const;

  http::TRequestObserver ReplyObserver() const;
  std::shared_ptr<log::TAccessLog> OpenAccessLog(const std::string& setting, log::TAccessFormat format) const;

  server::TRemoteAccounts FAccounts;
  std::chrono::seconds FShutdownTimeout;
  TConfiguration FRunning;  // as read at start or at the last reload, for comparing
  bool FHeadless = false;
  std::optional<int> FHttpsPortGiven;
  std::vector<std::pair<unsigned short, bool>> FAdoptedPorts;
  mutable std::mutex FLogLock;  // FAccessLog, replaced by a reload while the metrics read it
  std::unique_ptr<server::TServerContainer1> FServerContainer;
  std::shared_ptr<log::TAccessLog> FAccessLog;
  std::unique_ptr<metrics::TRequestMetrics> FRequestMetrics;
  metrics::TMetricsRegistry FMetrics;
  std::unique_ptr<TReadinessProbe> FReadiness;
  std::unique_ptr<http::TWebModulePool> FWebRequestHandler;
  std::unique_ptr<http::THttpListener> FServer;
  std::unique_ptr<services::TCorvalisFiscal> FFiscal;
  std::chrono::system_clock::time_point FStarted;
  std::string FConfigFile;
  std::vector<const rpc::TReplyCache*> FReplyCaches;  // owned by the method server
  std::unique_ptr<metrics::TStatusRing> FStatus;
  // The listener's activation and deactivation, and the status sampler's reading of its counts
  // (which only the listener's own threads may read without it).
  mutable std::mutex FListenerLock;
  std::unique_ptr<threads::TPeriodic> FStatusSampler;  // stopped first: it reads the above
  // The listener's Compression now, for replies answered in front of the web modules.
  std::atomic<bool> FCompression{true};
};

// The one start-up of every start path: the configuration file (the one given, or
// corvalis-ws.toml in the program folder), then the application. Throws what failed.
// `httpsPort` (--https-port) replaces [HTTPS] Port; without an [HTTPS] section it is refused.
std::unique_ptr<TApplication> LoadApplication(const std::optional<std::filesystem::path>& configFile,
                                              const std::filesystem::path& programFolder, bool headless = false,
                                              std::optional<int> httpsPort = std::nullopt);

// The parts of LoadApplication, for a start that makes the application more than once.
TConfiguration LoadStartConfiguration(const std::optional<std::filesystem::path>& configFile,
                                      const std::filesystem::path& programFolder, std::optional<int> httpsPort);
std::unique_ptr<TApplication> MakeApplication(TConfiguration configuration, const std::filesystem::path& programFolder,
                                              bool headless, std::optional<int> httpsPort);

// The folder that holds the running program file.
std::filesystem::path ProgramFolder();

}  // namespace corvalis::host
