#pragma once
// TServerContainer1: the one server container of the process. It owns the method server
// (started at creation, stopped at release), the authentication manager, the session store
// and the registrations of TCorvalisWS and TCorvalisFiscal ("Invocation": a fresh instance
// per call). Web modules reach the shared parts through the accessors below, which return
// null outside the container's lifetime.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/MethodServer.h"
#include "platform/rpc/SessionManager.h"
#include "server/AccountVerifier.h"

namespace corvalis::server {

class TServerContainer1 {
public:
  // The account list must outlive the container.
  explicit TServerContainer1(const TRemoteAccounts& accounts,
                             std::chrono::milliseconds sessionTimeout = rpc::kSessionTimeout,
                             rpc::TSessionLimits sessionLimits = {});
  ~TServerContainer1();
  TServerContainer1(const TServerContainer1&) = delete;
  TServerContainer1& operator=(const TServerContainer1&) = delete;

  rpc::TDSServer DSServer1;
  rpc::TDSAuthenticationManager DSAuthenticationManager1;
  rpc::TDSSessionManager SessionManager;

  const TAccountVerifier& AccountVerifier() const { return FAccounts; }

private:
  void DSAuthenticationManager1UserAuthenticate(std::string_view protocol, std::string_view context,
                                                const std::string& user, const std::string& password, bool& valid,
                                                std::vector<std::string>& userRoles);
  void DSAuthenticationManager1UserAuthorize(const rpc::TDSAuthorizeEventObject& eventObject, bool& valid);

  TAccountVerifier FAccounts;
};

rpc::TDSServer* SharedMethodServer();
rpc::TDSAuthenticationManager* SharedAuthenticationManager();
rpc::TDSSessionManager* SharedSessionManager();

}  // namespace corvalis::server
