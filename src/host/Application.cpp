/*
 * Builds the server's long-lived objects from one configuration, connects them, and later replaces
 * some of them while requests are served. The listener gets the web module pool and a nested gate:
 * the kept-reply gate wraps the operation gate, which wraps the credential gate. ReplyObserver
 * ties request records to the metrics and the access log. Reload compares a newly read
 * configuration with FRunning and applies what can change in place. FLogLock guards replacing
 * FAccessLog, and FListenerLock guards starting, draining and stopping the listener.
 */
#include "host/Application.h"

#include "host/ConfigCheck.h"
#include "host/ConfigReader.h"
#include "host/ConfigSchema.h"
#include "host/DescriptorLimit.h"
#include "host/ServiceLog.h"

#include <fstream>
#include <iterator>

#include "platform/db/ConnectionPool.h"
#include "platform/rpc/OpenApiWriter.h"
#include "server/CalledMethod.h"
#include "server/KeptReplyGate.h"
#include "server/OperationGate.h"
#include "web/ProxyRefresh.h"
#include "web/WebModuleUnit1.h"

namespace corvalis::host {

namespace {

// The status page, which lies beside the other templates; "" when it is not there.
std::string ReadStatusPage(const std::filesystem::path& webFolder) {
  // A file that cannot be opened needs no test: the iterators then meet at once and the string is
  // empty.
  std::ifstream file(webFolder / "templates" / "status.html", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> PublishedMethods(const rpc::TDSServer& server) {
  std::vector<std::string> names;
  for (const auto& serverClass : server.Classes())
    for (const auto& method : serverClass.Methods) names.push_back(method.FullName());
  return names;
}

}  // namespace

// FRunning copies the configuration before the body moves parts out of it, because Reload needs
// the complete settings to compare with. The objects below hold pointers to earlier ones, so their
// order matters.
TApplication::TApplication(TConfiguration configuration, std::filesystem::path programFolder, bool headless)
    : FRunning(configuration), FHeadless(headless) {
  const auto started = FStarted = std::chrono::system_clock::now();
  FConfigFile = configuration.File.string();
  EnsureDescriptorLimit(configuration.Listener.MaxConnections, configuration.File);
  FAccounts = std::move(configuration.Accounts);
  FShutdownTimeout = configuration.ShutdownTimeout;
  // Takes FAccounts, since configuration.Accounts has just been moved from.
  FServerContainer = std::make_unique<server::TServerContainer1>(
      FAccounts, configuration.Database, rpc::kSessionTimeout, configuration.Limits.Sessions,
      configuration.SessionDatabase, configuration.Limits.ReplyCache);
  FServerContainer->MethodServer().SetBodyValuesPerParameter(configuration.Limits.BodyValuesPerParameter);
  FServerContainer->MethodServer().SetReplyHeldWhole(configuration.Limits.ReplyHeldWhole);
  // A static member, so these limits hold for the whole process and not just for this application
  // object.
  services::TCorvalisWS::DeltaLimits = configuration.Limits.Delta;
  const rpc::TDSServer& methods = FServerContainer->MethodServer();

  FAccessLog = OpenAccessLog(configuration.AccessLog, configuration.AccessFormat);
  // The function keeps a reference to the method server, so it may run only while FServerContainer
  // lives.
  FRequestMetrics = std::make_unique<metrics::TRequestMetrics>(
      PublishedMethods(methods),
      [&methods](const http::TWebRequest& request) { return server::CalledMethod(methods, request); });
  auto listenerSettings = configuration.Listener;
  // ReplyObserver captures the access log and the metrics as they are now, so both must exist
  // before this line.
  listenerSettings.OnReply = ReplyObserver();

  // The program file is named once, now: once it is replaced on disk, /proc/self/exe no
  // longer names the file that modules created later must compare the proxy with.
  const auto webFolder = configuration.WebFolder.empty() ? std::move(programFolder) : configuration.WebFolder;
  // The settings are evaluated once, when the lambda is made, and reused for each module. They
  // carry a plain pointer to the server container, which therefore has to outlive the pool.
  FWebRequestHandler = std::make_unique<http::TWebModulePool>(
      [settings = web::TWebModuleSettings{
           .ProgramFolder = webFolder, .ProgramFile = web::RunningProgramFile(), .Server = FServerContainer.get()}] {
        return web::CreateWebModule(settings);
      });
  FServer = std::make_unique<http::THttpListener>(*FWebRequestHandler, std::move(listenerSettings));
  FServer->SetHttpEnabled(configuration.Http.HttpEnabled);
  FServer->SetListenAddresses(configuration.Http.ListenAddresses);
  if (const auto& https = configuration.Http.Https) {
    auto tls = std::make_shared<http::TTlsContext>(https->Certificate, https->PrivateKey);
    tls->StrictTransportSecurity = https->StrictTransportSecurity;
    FServer->SetHttps(std::move(tls), https->Port);
  }
  RegisterMetrics(started);
  StartStatusSamples();
  FReadiness = std::make_unique<TReadinessProbe>(configuration.Database);
  auto credentials =
      std::make_shared<server::TCredentialGate>(FServerContainer->AccountVerifier(), configuration.Limits.Credentials);
  // The OpenAPI text and the status page are produced once here, so an edited status.html shows
  // only after a restart. Metrics, readiness and status are functions, evaluated when called; they
  // use this object and the probe through plain pointers.
  auto operation = std::make_shared<server::TOperationGate>(
      std::move(credentials),
      server::TOperationPaths{.Metrics = [this] { return FMetrics.Render(); },
                              .Ready = [probe = FReadiness.get()] { return probe->Ready(); },
                              .OpenApi = rpc::WriteOpenApi(methods, "CorvalisWS", CORVALIS_VERSION),
                              .StatusPage = ReadStatusPage(webFolder),
                              .Status = [this] { return StatusJson(); }});
  // Kept fiscal replies are answered in front of the web modules, after the gates above.
  FCompression = configuration.Listener.Compression;
  // Compression is read through the atomic at each call, so a reload reaches this gate without
  // replacing it. Relaxed order is enough because the flag publishes no other data.
  FServer->SetGate(std::make_shared<server::TKeptReplyGate>(
      std::move(operation),
      rpc::TDSRESTWebDispatcher{.Server = &FServerContainer->MethodServer(),
                                .AuthenticationManager = &FServerContainer->AuthenticationManager(),
                                .SessionManager = &FServerContainer->SessionManager},
      [this] { return FCompression.load(std::memory_order_relaxed); }));
  // The start-up module keeps its connection until exit: a connection of its own, so that it never
  // holds a place of the pool that calls are served from (with POOL_MaximumItems = 1, the only one).
  auto startupDatabase = configuration.Database;
  // Changes only the copy; the server container and the readiness probe were given the configured
  // value.
  startupDatabase["Pooled"] = "false";
  // If this throws, the destructor body does not run: the members are released in reverse order of
  // declaration, so that order in the class must keep matching the destructor.
  FFiscal = std::make_unique<services::TCorvalisFiscal>(startupDatabase);
}

// The sampler goes first because it reads the objects below. The listener goes before the pool and
// the container, since its gate and the web modules reach into them by plain pointers.
TApplication::~TApplication() {
  FStatusSampler.reset();
  FFiscal.reset();
  FServer.reset();
  FWebRequestHandler.reset();
  FAccessLog.reset();  // what is still waiting is written out
  FServerContainer.reset();
}

void TApplication::ReopenLogs() {
  std::lock_guard lock(FLogLock);
  if (FAccessLog) FAccessLog->Reopen();
}

// Null means no access log, and callers test for it. An empty setting depends on the start:
// standard output when headless, off otherwise.
std::shared_ptr<log::TAccessLog> TApplication::OpenAccessLog(const std::string& setting,
                                                             log::TAccessFormat format) const {
  const std::string target = setting.empty() ? (FHeadless ? kAccessLogStdout : kAccessLogOff) : setting;
  if (target == kAccessLogOff) return nullptr;
  return std::make_shared<log::TAccessLog>(target == kAccessLogStdout ? log::TAccessLog::kStandardOutput : target,
                                           format);
}

// Each listener settings carry the access log of their time: connections accepted before a
// reload that changed it finish in the old one, which lives as long as they do.
http::TRequestObserver TApplication::ReplyObserver() const {
  std::shared_ptr<log::TAccessLog> log;
  {
    // The lock covers only copying the pointer; the returned observer then owns its log and needs
    // no lock per request.
    std::lock_guard lock(FLogLock);
    log = FAccessLog;
  }
  return [metrics = FRequestMetrics.get(), log = std::move(log)](const http::TRequestRecord& record) {
    metrics->Observe(record);
    if (log) log->Observe(record);
  };
}

// Works in two phases: up to the refusal test it only fills local variables, then it applies them.
// FRunning is replaced near the end, because the comparisons and the restart rules need the old
// values.
std::vector<std::string> TApplication::Reload() {
  const std::string file = FRunning.File.string();
  TConfiguration next;
  auto problems = CheckConfiguration(FRunning.File, &next, false);
  // What can still fail is made before anything changes: all of it takes effect, or none.
  std::shared_ptr<http::TTlsContext> tls;
  std::shared_ptr<log::TAccessLog> log;
  const bool logChanged = next.AccessLog != FRunning.AccessLog || next.AccessFormat != FRunning.AccessFormat;
  if (problems.empty()) {
    // Puts the command-line port over the file's before comparing: started with 8443 while the
    // file says 443, the port counts as unchanged.
    if (FHttpsPortGiven && next.Http.Https) next.Http.Https->Port = *FHttpsPortGiven;
    try {
      // Needs HTTPS both before and after; if the section was added or removed, tls stays null and
      // the running TLS is left alone.
      if (next.Http.Https && FRunning.Http.Https) {
        tls = std::make_shared<http::TTlsContext>(next.Http.Https->Certificate, next.Http.Https->PrivateKey);
        tls->StrictTransportSecurity = next.Http.Https->StrictTransportSecurity;
      }
    } catch (const std::exception& e) {
      problems.push_back(ProblemLine(FRunning.File, "HTTPS", e.what()));
    }
    try {
      // Tests the problems again so that a certificate failure does not open a new log for a
      // reload that will be refused.
      if (logChanged && problems.empty()) log = OpenAccessLog(next.AccessLog, next.AccessFormat);
    } catch (const std::exception& e) {
      problems.push_back(ProblemLine(FRunning.File, "Log.Access", e.what()));
    }
  }
  if (!problems.empty()) {
    ReopenLogs();  // SIGHUP's first duty: logrotate moved the file
    problems.insert(problems.begin(), "corvalis-ws: reload refused, the running configuration stays in force:");
    return problems;
  }

  std::vector<std::string> lines;
  const auto changed = ChangedKeys(FRunning, next);
  for (const auto& key : ChangedNeedingRestart(FRunning, next))
    lines.push_back(ProblemLine(FRunning.File, key, "changed; takes effect after a restart"));

  // What a reload changes; the rest keeps what runs, so it is reported again until a restart.
  TConfiguration running = FRunning;
  running.Accounts = next.Accounts;
  FServerContainer->ReplaceAccounts(next.Accounts);
  // Decided by logChanged and not by the pointer, because a null log is the valid result of
  // switching it off.
  if (logChanged) {
    std::lock_guard lock(FLogLock);
    FAccessLog = std::move(log);  // the old one lives on with the connections that hold it
    running.AccessLog = next.AccessLog;
    running.AccessFormat = next.AccessFormat;
  } else {
    // Stays outside any FLogLock scope, as ReopenLogs takes that non-recursive mutex itself.
    ReopenLogs();
  }
  TConfiguration applicable = next;
  // Edits a copy, because the unaltered new settings are still read below.
  KeepWhatNeedsARestart(FRunning, applicable);
  auto listener = applicable.Listener;
  // Must follow the exchange of FAccessLog, or new connections would go on writing to the old log.
  listener.OnReply = ReplyObserver();
  running.Listener = listener;
  FCompression = listener.Compression;
  FServer->Reconfigure(std::move(listener));
  // A context exists only if the running configuration has HTTPS too, so the dereferences below
  // are valid. The port is not copied.
  if (tls) {
    FServer->ReplaceTls(std::move(tls));
    running.Http.Https->Certificate = next.Http.Https->Certificate;
    running.Http.Https->PrivateKey = next.Http.Https->PrivateKey;
    running.Http.Https->StrictTransportSecurity = next.Http.Https->StrictTransportSecurity;
  }
  FShutdownTimeout = running.ShutdownTimeout = next.ShutdownTimeout;
  FRunning = std::move(running);
  std::string names;
  // Also names keys that wait for a restart: two changed keys A and B give "A, B".
  for (const auto& name : changed) names += (names.empty() ? "" : ", ") + name;
  lines.push_back("corvalis-ws: " + file + ": configuration reloaded; " +
                  (names.empty() ? std::string("nothing changed") : "changed: " + names));
  return lines;
}

void TApplication::StartListener(long long port) {
  // Holding the lock makes the test and the activation one step. On an active listener the call
  // does nothing and the port is ignored.
  std::lock_guard lock(FListenerLock);
  if (FServer->Active()) return;
  FServer->SetDefaultPort(port);
  FServer->Activate();
}

void TApplication::StopListener() {
  FServerContainer->SessionManager.TerminateAllSessions();  // EndAllSessions
  std::lock_guard lock(FListenerLock);
  FServer->Deactivate();
}

void TApplication::AdoptSockets(const std::vector<http::TInheritedSocket>& sockets) {
  std::vector<http::THttpListener::TAdoptedSocket> adopted;
  FAdoptedPorts.clear();
  for (const auto& socket : sockets) {
    // HttpsPort() may be 0; without that test, a socket with port 0 would then be taken for HTTPS.
    // With HTTPS on 443, unnamed sockets on 80 and 443 give false and true.
    const bool tls = socket.Name == "https" || (FServer->HttpsPort() != 0 && socket.Port == FServer->HttpsPort());
    adopted.push_back({socket.Descriptor, tls});
    FAdoptedPorts.emplace_back(socket.Port, tls);
  }
  FServer->AdoptSockets(std::move(adopted));
}

std::optional<int> TApplication::HttpsOnlyPort() const {
  if (FServer->HttpEnabled()) return std::nullopt;
  return FServer->HttpsPort();
}

bool TApplication::DrainAndStopListener() {
  {
    // This scope must end before StopListener, which locks the same mutex and would otherwise
    // deadlock. While draining, other users of the lock wait, for up to the shutdown time.
    std::lock_guard lock(FListenerLock);
    if (!FServer->Drain(FShutdownTimeout)) return false;
  }
  StopListener();
  return true;
}

TConfiguration LoadStartConfiguration(const std::optional<std::filesystem::path>& configFile,
                                      const std::filesystem::path& programFolder, std::optional<int> httpsPort) {
  auto configuration = LoadConfiguration(configFile.value_or(programFolder / "corvalis-ws.toml"));
  if (httpsPort) {
    if (!configuration.Http.Https)
      throw EConfigurationError(configuration.File.string() + ": --https-port needs an [HTTPS] section");
    configuration.Http.Https->Port = *httpsPort;
  }
  return configuration;
}

std::unique_ptr<TApplication> MakeApplication(TConfiguration configuration, const std::filesystem::path& programFolder,
                                              bool headless, std::optional<int> httpsPort) {
  auto application = std::make_unique<TApplication>(std::move(configuration), programFolder, headless);
  // The constructor does not learn that the port came from the command line; without this call a
  // reload would go back to the file's port.
  application->KeepHttpsPort(httpsPort);
  return application;
}

std::unique_ptr<TApplication> LoadApplication(const std::optional<std::filesystem::path>& configFile,
                                              const std::filesystem::path& programFolder, bool headless,
                                              std::optional<int> httpsPort) {
  return MakeApplication(LoadStartConfiguration(configFile, programFolder, httpsPort), programFolder, headless,
                         httpsPort);
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  // The link gives the program's full path, so /opt/app/corvalis-ws yields /opt/app. If it cannot
  // be read, the current directory serves instead.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace corvalis::host
