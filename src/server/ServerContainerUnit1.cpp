#include "server/ServerContainerUnit1.h"

#include <algorithm>

#include "platform/rpc/MemorySessionStore.h"
#include "platform/rpc/PgSessionStore.h"
#include "server/ServerMethods.h"

namespace corvalis::server {
namespace {

// A shared session is believed only for an account that is configured now, with the role it
// has now (after a reload too); its seal's secret is the account's password hash, which only the
// configuration holds.
rpc::TSessionAccounts SessionAccounts(const TAccountVerifier& verifier) {
  return [&verifier](const std::string& user) {
    std::vector<rpc::TSessionAccount> found;
    const auto accounts = verifier.Accounts();
    for (const auto& account : *accounts) {
      if (account.User != user || !account.Password) continue;
      std::string secret = std::to_string(account.Password->Iterations) + "$";
      secret.append(account.Password->Salt.begin(), account.Password->Salt.end());
      secret.append(account.Password->Key.begin(), account.Password->Key.end());
      found.push_back({{account.Role}, std::move(secret)});
    }
    return found;
  };
}

std::unique_ptr<rpc::ISessionStore> MakeSessionStore(const TAccountVerifier& verifier,
                                                     std::chrono::milliseconds timeout, rpc::TSessionLimits limits,
                                                     std::optional<db::ConnectionParams> sessionDatabase) {
  if (sessionDatabase)
    return std::make_unique<rpc::TPgSessionStore>(std::move(*sessionDatabase), SessionAccounts(verifier), timeout,
                                                  rpc::kSessionSweepInterval, limits);
  return std::make_unique<rpc::TMemorySessionStore>(timeout, rpc::kSessionSweepInterval, limits);
}

}  // namespace

TServerContainer1::TServerContainer1(const TRemoteAccounts& accounts, db::ConnectionParams database,
                                     std::chrono::milliseconds sessionTimeout, rpc::TSessionLimits sessionLimits,
                                     std::optional<db::ConnectionParams> sessionDatabase,
                                     rpc::TReplyCacheSettings replyCache)
    // The store asks FAccounts only once a session is looked up, after construction.
    : SessionManager(MakeSessionStore(FAccounts, sessionTimeout, sessionLimits, std::move(sessionDatabase))),
      FAccounts(accounts) {
  DSAuthenticationManager1.OnUserAuthenticate = [this](auto protocol, auto context, const auto& user,
                                                       const auto& password, bool& valid, auto& roles) {
    DSAuthenticationManager1UserAuthenticate(protocol, context, user, password, valid, roles);
  };
  DSAuthenticationManager1.OnUserAuthorize = [this](const auto& eventObject, bool& valid) {
    DSAuthenticationManager1UserAuthorize(eventObject, valid);
  };
  RegisterServerMethods(DSServer1, database, replyCache);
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

void TServerContainer1::DSAuthenticationManager1UserAuthorize(const rpc::TDSAuthorizeEventObject& eventObject,
                                                              bool& valid) {
  // The role comparison decides, with the roles the session's user holds now: the accounts may
  // have been read again since the session opened.
  const auto roles = FAccounts.RolesOf(eventObject.UserName);
  if (roles.empty()) {
    valid = false;  // the account is gone, or admits nobody now
    return;
  }
  for (const auto& role : *eventObject.UserRoles)
    if (std::find(roles.begin(), roles.end(), role) != roles.end()) return;
  // Its role changed: allowed only as far as every account of that name allows it.
  const rpc::TRoleAuth restriction{*eventObject.AuthorizedRoles, *eventObject.DeniedRoles};
  valid = std::all_of(roles.begin(), roles.end(),
                      [&](const std::string& role) { return rpc::RolesAllow(restriction, {role}); });
}

}  // namespace corvalis::server
