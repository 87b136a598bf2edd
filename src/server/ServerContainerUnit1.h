#pragma once
// TServerContainer1: the one server container of the process. It owns the method server
// (started at creation, stopped at release), the authentication manager, the session store
// and the registrations of TCorvalisWS and TCorvalisFiscal ("Invocation": a fresh instance
// per call, connecting with the database settings it was given). Web modules are given the
// container and use its parts while it lives.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DatabaseConnection.h"
#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/MethodServer.h"
#include "platform/rpc/SessionManager.h"
#include "server/AccountVerifier.h"

namespace corvalis::server {

class TServerContainer1 {
public:
  // The account list is copied (ReplaceAccounts changes it). Sessions live in this process's memory, or
  // with `sessionDatabase` in that PostgreSQL database, shared with the other instances.
  explicit TServerContainer1(const TRemoteAccounts& accounts, db::ConnectionParams database = {},
                             std::chrono::milliseconds sessionTimeout = rpc::kSessionTimeout,
                             rpc::TSessionLimits sessionLimits = {},
                             std::optional<db::ConnectionParams> sessionDatabase = std::nullopt,
                             rpc::TReplyCacheSettings replyCache = {});
  ~TServerContainer1();
  TServerContainer1(const TServerContainer1&) = delete;
  TServerContainer1& operator=(const TServerContainer1&) = delete;

  rpc::TDSServer& MethodServer() { return DSServer1; }
  const rpc::TDSServer& MethodServer() const { return DSServer1; }
  rpc::TDSAuthenticationManager& AuthenticationManager() { return DSAuthenticationManager1; }

private:
  // The desktop form's component names stay in this unit; others use the accessors above.
  // Declared here, before SessionManager, as they always were: the order of construction.
  rpc::TDSServer DSServer1;
  rpc::TDSAuthenticationManager DSAuthenticationManager1;

public:
  rpc::TDSSessionManager SessionManager;

  const TAccountVerifier& AccountVerifier() const { return FAccounts; }
  // A reload of the account list: new logins check it, and open sessions follow it at their
  // next call (an account gone admits its sessions no more; a changed role is the one used).
  void ReplaceAccounts(const TRemoteAccounts& accounts) { FAccounts.Replace(accounts); }

private:
  void DSAuthenticationManager1UserAuthenticate(std::string_view protocol, std::string_view context,
                                                const std::string& user, const std::string& password, bool& valid,
                                                std::vector<std::string>& userRoles);
  void DSAuthenticationManager1UserAuthorize(const rpc::TDSAuthorizeEventObject& eventObject, bool& valid);

  TAccountVerifier FAccounts;
};

}  // namespace corvalis::server
