#include "host/Application.h"

#include "services/DatabaseSettings.h"
#include "web/WebModuleUnit1.h"

namespace corvalis::host {

Application::Application(Configuration configuration, std::filesystem::path programFolder) {
  services::SetDatabaseSettings(std::move(configuration.Database));
  FAccounts = std::move(configuration.Accounts);
  FShutdownTimeout = configuration.ShutdownTimeout;
  FServerContainer = std::make_unique<server::TServerContainer1>(FAccounts);
  FWebRequestHandler = std::make_unique<http::WebModulePool>(
      [settings = web::WebModuleSettings{std::move(programFolder)}] { return web::CreateWebModule(settings); });
  FServer = std::make_unique<http::HttpListener>(*FWebRequestHandler);
  FFiscal = std::make_unique<services::TCorvalisFiscal>();
}

Application::~Application() {
  FFiscal.reset();
  FServer.reset();
  FWebRequestHandler.reset();
  FServerContainer.reset();
}

void Application::StartListener(long long port) {
  if (FServer->Active()) return;
  FServer->SetDefaultPort(port);
  FServer->Activate();
}

void Application::StopListener() {
  if (auto* sessions = server::SharedSessionManager()) sessions->TerminateAllSessions();  // EndAllSessions
  FServer->Deactivate();
}

bool Application::DrainAndStopListener() {
  if (!FServer->Drain(FShutdownTimeout)) return false;
  StopListener();
  return true;
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace corvalis::host
