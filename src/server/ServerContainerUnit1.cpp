#include "server/ServerContainerUnit1.h"

#include "server/ServerMethods.h"

namespace corvalis::server {
TServerContainer1::TServerContainer1(const TRemoteAccounts& accounts, db::ConnectionParams database,
                                     std::chrono::milliseconds sessionTimeout, rpc::TSessionLimits sessionLimits)
    : SessionManager(sessionTimeout, std::chrono::seconds(30), sessionLimits), FAccounts(accounts) {
  DSAuthenticationManager1.OnUserAuthenticate = [this](auto protocol, auto context, const auto& user,
                                                       const auto& password, bool& valid, auto& roles) {
    DSAuthenticationManager1UserAuthenticate(protocol, context, user, password, valid, roles);
  };
  DSAuthenticationManager1.OnUserAuthorize = [this](const auto& eventObject, bool& valid) {
    DSAuthenticationManager1UserAuthorize(eventObject, valid);
  };
  RegisterServerMethods(DSServer1, database);
  DSServer1.Start();
}

TServerContainer1::~TServerContainer1() { DSServer1.Stop(); }

void TServerContainer1::DSAuthenticationManager1UserAuthenticate(std::string_view, std::string_view,
                                                                 const std::string& user, const std::string& password,
                                                                 bool& valid, std::vector<std::string>& userRoles) {
  valid = false;
  if (auto role = FAccounts.Verify(user, password)) {
    valid = true;
    userRoles.push_back(std::move(*role));
  }
}

void TServerContainer1::DSAuthenticationManager1UserAuthorize(const rpc::TDSAuthorizeEventObject&, bool&) {
  // The role comparison alone decides.
}

}  // namespace corvalis::server
