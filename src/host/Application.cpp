#include "host/Application.h"

#include "web/ProxyRefresh.h"
#include "web/WebModuleUnit1.h"

namespace corvalis::host {

TApplication::TApplication(TConfiguration configuration, std::filesystem::path programFolder) {
  EnsureDescriptorLimit(configuration.Limits.Listener.MaxConnections, configuration.File);
  FAccounts = std::move(configuration.Accounts);
  FShutdownTimeout = configuration.ShutdownTimeout;
  FServerContainer = std::make_unique<server::TServerContainer1>(FAccounts, configuration.Database,
                                                                 rpc::kSessionTimeout, configuration.Limits.Sessions);
  // The program file is named once, now: once it is replaced on disk, /proc/self/exe no
  // longer names the file that modules created later must compare the proxy with.
  FWebRequestHandler = std::make_unique<http::TWebModulePool>(
      [settings = web::TWebModuleSettings{.ProgramFolder = std::move(programFolder),
                                          .ProgramFile = web::RunningProgramFile(),
                                          .Server = FServerContainer.get()}] {
        return web::CreateWebModule(settings);
      });
  FServer = std::make_unique<http::THttpListener>(*FWebRequestHandler, configuration.Limits.Listener);
  FServer->SetHttpEnabled(configuration.Http.HttpEnabled);
  if (const auto& https = configuration.Http.Https)
    FServer->SetHttps(std::make_shared<http::TTlsContext>(https->Certificate, https->PrivateKey), https->Port);
  FServer->SetGate(
      std::make_shared<server::TCredentialGate>(FServerContainer->AccountVerifier(), configuration.Limits.Credentials));
  FFiscal = std::make_unique<services::TCorvalisFiscal>(configuration.Database);
}

TApplication::~TApplication() {
  FFiscal.reset();
  FServer.reset();
  FWebRequestHandler.reset();
  FServerContainer.reset();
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

bool TApplication::DrainAndStopListener() {
  if (!FServer->Drain(FShutdownTimeout)) return false;
  StopListener();
  return true;
}

std::unique_ptr<TApplication> LoadApplication(const std::optional<std::filesystem::path>& configFile,
                                              const std::filesystem::path& programFolder,
                                              std::optional<int> httpsPort) {
  auto configuration = LoadConfiguration(configFile.value_or(programFolder / "corvalis-ws.toml"));
  if (httpsPort) {
    if (!configuration.Http.Https)
      throw EConfigurationError(configuration.File.string() + ": --https-port needs an [HTTPS] section");
    configuration.Http.Https->Port = *httpsPort;
  }
  return std::make_unique<TApplication>(std::move(configuration), programFolder);
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace corvalis::host
