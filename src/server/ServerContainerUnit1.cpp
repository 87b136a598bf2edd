#include "server/ServerContainerUnit1.h"

#include "platform/rpc/MemorySessionStore.h"
#include "platform/rpc/PgSessionStore.h"
#include "server/ServerMethods.h"

namespace corvalis::server {
namespace {

constexpr std::chrono::seconds kSessionSweepInterval{30};

std::unique_ptr<rpc::ISessionStore> MakeSessionStore(std::chrono::milliseconds timeout, rpc::TSessionLimits limits,
                                                     std::optional<db::ConnectionParams> sessionDatabase) {
  if (sessionDatabase)
    return std::make_unique<rpc::TPgSessionStore>(std::move(*sessionDatabase), timeout, kSessionSweepInterval, limits);
  return std::make_unique<rpc::TMemorySessionStore>(timeout, kSessionSweepInterval, limits);
}

}  // namespace

TServerContainer1::TServerContainer1(const TRemoteAccounts& accounts, db::ConnectionParams database,
                                     std::chrono::milliseconds sessionTimeout, rpc::TSessionLimits sessionLimits,
                                     std::optional<db::ConnectionParams> sessionDatabase,
                                     rpc::TReplyCacheSettings replyCache)
    : SessionManager(MakeSessionStore(sessionTimeout, sessionLimits, std::move(sessionDatabase)), sessionTimeout),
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

void TServerContainer1::DSAuthenticationManager1UserAuthorize(const rpc::TDSAuthorizeEventObject&, bool&) {
  // The role comparison alone decides.
}

}  // namespace corvalis::server
