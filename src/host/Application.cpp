#include "host/Application.h"

#include "platform/db/ConnectionPool.h"
#include "platform/rpc/OpenApiWriter.h"
#include "server/OperationGate.h"
#include "web/ProxyRefresh.h"
#include "web/WebModuleUnit1.h"

namespace corvalis::host {

namespace {

constexpr std::string_view kRestPath = "/datasnap/rest/";

// The published method a request calls, by its path; "" for none.
std::string CalledMethod(const rpc::TDSServer& server, const http::TWebRequest& request) {
  std::string_view path = request.PathInfo;
  if (!path.starts_with(kRestPath)) return {};
  path.remove_prefix(kRestPath.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  const auto end = path.find('/', slash + 1);
  const std::string_view name = path.substr(slash + 1, end == std::string_view::npos ? end : end - slash - 1);
  const auto* method = server.FindMethod(std::string(path.substr(0, slash)) + "." + std::string(name));
  return method ? method->FullName() : std::string();
}

std::vector<std::string> PublishedMethods(const rpc::TDSServer& server) {
  std::vector<std::string> names;
  for (const auto& serverClass : server.Classes())
    for (const auto& method : serverClass.Methods) names.push_back(method.FullName());
  return names;
}

double SecondsSinceEpoch(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

}  // namespace

TApplication::TApplication(TConfiguration configuration, std::filesystem::path programFolder, bool headless) {
  const auto started = std::chrono::system_clock::now();
  EnsureDescriptorLimit(configuration.Limits.Listener.MaxConnections, configuration.File);
  FAccounts = std::move(configuration.Accounts);
  FShutdownTimeout = configuration.ShutdownTimeout;
  FServerContainer =
      std::make_unique<server::TServerContainer1>(FAccounts, configuration.Database, rpc::kSessionTimeout,
                                                  configuration.Limits.Sessions, configuration.SessionDatabase,
                                                  configuration.Limits.ReplyCache);
  const rpc::TDSServer& methods = FServerContainer->DSServer1;

  std::string accessLog = configuration.AccessLog;
  if (accessLog.empty()) accessLog = headless ? kAccessLogStdout : kAccessLogOff;
  if (accessLog != kAccessLogOff)
    FAccessLog =
        std::make_unique<log::TAccessLog>(accessLog == kAccessLogStdout ? log::TAccessLog::kStandardOutput : accessLog);
  FRequestMetrics = std::make_unique<metrics::TRequestMetrics>(
      PublishedMethods(methods),
      [&methods](const http::TWebRequest& request) { return CalledMethod(methods, request); });
  auto listenerSettings = configuration.Limits.Listener;
  listenerSettings.OnReply = [metrics = FRequestMetrics.get(),
                              log = FAccessLog.get()](const http::TRequestRecord& record) {
    metrics->Observe(record);
    if (log) log->Observe(record);
  };

  // The program file is named once, now: once it is replaced on disk, /proc/self/exe no
  // longer names the file that modules created later must compare the proxy with.
  const auto webFolder = configuration.WebFolder.empty() ? std::move(programFolder) : configuration.WebFolder;
  FWebRequestHandler = std::make_unique<http::TWebModulePool>(
      [settings = web::TWebModuleSettings{
           .ProgramFolder = webFolder, .ProgramFile = web::RunningProgramFile(), .Server = FServerContainer.get()}] {
        return web::CreateWebModule(settings);
      });
  FServer = std::make_unique<http::THttpListener>(*FWebRequestHandler, std::move(listenerSettings));
  FServer->SetHttpEnabled(configuration.Http.HttpEnabled);
  if (const auto& https = configuration.Http.Https)
    FServer->SetHttps(std::make_shared<http::TTlsContext>(https->Certificate, https->PrivateKey), https->Port);
  RegisterMetrics(started);
  FReadiness = std::make_unique<TReadinessProbe>(configuration.Database);
  auto credentials =
      std::make_shared<server::TCredentialGate>(FServerContainer->AccountVerifier(), configuration.Limits.Credentials);
  FServer->SetGate(std::make_shared<server::TOperationGate>(
      std::move(credentials),
      server::TOperationPaths{.Metrics = [this] { return FMetrics.Render(); },
                              .Ready = [probe = FReadiness.get()] { return probe->Ready(); },
                              .OpenApi = rpc::WriteOpenApi(methods, "CorvalisWS", CORVALIS_VERSION)}));
  FFiscal = std::make_unique<services::TCorvalisFiscal>(configuration.Database);
}

void TApplication::RegisterMetrics(std::chrono::system_clock::time_point started) {
  using metrics::TMetricType;
  FRequestMetrics->Register(FMetrics);
  auto* listener = FServer.get();
  auto* pool = FWebRequestHandler.get();
  auto* container = FServerContainer.get();
  FMetrics.AddValue("corvalis_open_connections", "Open client connections.", TMetricType::Gauge,
                    [listener] { return static_cast<double>(listener->Counts().OpenConnections); });
  FMetrics.AddValue("corvalis_dispatches_running", "Requests being dispatched on a web module.", TMetricType::Gauge,
                    [listener, pool] {
                      const auto inUse = pool->InUse();
                      const auto queued = listener->Counts().DispatchesQueued;
                      return static_cast<double>(inUse > queued ? inUse - queued : 0);
                    });
  FMetrics.AddValue("corvalis_dispatches_queued", "Requests holding a web module and waiting for a worker thread.",
                    TMetricType::Gauge,
                    [listener] { return static_cast<double>(listener->Counts().DispatchesQueued); });
  FMetrics.AddValue("corvalis_sessions_open", "Open REST sessions.", TMetricType::Gauge,
                    [container] { return static_cast<double>(container->SessionManager.Count()); });
  FMetrics.AddValue("corvalis_db_pool_connections_in_use", "Pooled database connections handed out.",
                    TMetricType::Gauge,
                    [] { return static_cast<double>(db::TConnectionPool::Instance().Counts().InUse); });
  FMetrics.AddValue("corvalis_db_pool_waiting", "Calls waiting for a pooled database connection.", TMetricType::Gauge,
                    [] { return static_cast<double>(db::TConnectionPool::Instance().Counts().Waiting); });
  FMetrics.AddValue("corvalis_db_connections_in_use", "Database connections in use, pooled or not.", TMetricType::Gauge,
                    [] { return static_cast<double>(db::TDatabaseConnection::InUseCount()); });
  FMetrics.AddValue("corvalis_db_errors_total", "Calls that ended with a database error.", TMetricType::Counter,
                    [container] { return static_cast<double>(container->DSServer1.DatabaseErrors()); });
  if (FAccessLog)
    FMetrics.AddValue("corvalis_access_log_dropped_total", "Access log lines dropped because the output fell behind.",
                      TMetricType::Counter, [log = FAccessLog.get()] { return static_cast<double>(log->Dropped()); });
  FMetrics.AddValue("process_start_time_seconds", "Start time of the process since the Unix epoch, in seconds.",
                    TMetricType::Gauge, [seconds = SecondsSinceEpoch(started)] { return seconds; });
}

TApplication::~TApplication() {
  FFiscal.reset();
  FServer.reset();
  FWebRequestHandler.reset();
  FAccessLog.reset();  // what is still waiting is written out
  FServerContainer.reset();
}

void TApplication::ReopenLogs() {
  if (FAccessLog) FAccessLog->Reopen();
}

void TApplication::StartListener(long long port) {
  if (FServer->Active()) return;
  FServer->SetDefaultPort(port);
  FServer->Activate();
}

void TApplication::StopListener() {
  FServerContainer->SessionManager.TerminateAllSessions();  // EndAllSessions
  FServer->Deactivate();
}

std::optional<int> TApplication::HttpsOnlyPort() const {
  if (FServer->HttpEnabled()) return std::nullopt;
  return FServer->HttpsPort();
}

bool TApplication::DrainAndStopListener() {
  if (!FServer->Drain(FShutdownTimeout)) return false;
  StopListener();
  return true;
}

std::unique_ptr<TApplication> LoadApplication(const std::optional<std::filesystem::path>& configFile,
                                              const std::filesystem::path& programFolder, bool headless,
                                              std::optional<int> httpsPort) {
  auto configuration = LoadConfiguration(configFile.value_or(programFolder / "corvalis-ws.toml"));
  if (httpsPort) {
    if (!configuration.Http.Https)
      throw EConfigurationError(configuration.File.string() + ": --https-port needs an [HTTPS] section");
    configuration.Http.Https->Port = *httpsPort;
  }
  return std::make_unique<TApplication>(std::move(configuration), programFolder, headless);
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace corvalis::host
