#pragma once
// The three default accounts with known passwords (cheap hashes for speed).
#include "platform/rpc/PasswordHash.h"
#include "server/RemoteAccounts.h"

namespace corvalis::server::testing {

inline TRemoteAccounts DefaultAccounts() {
  auto account = [](const char* user, const char* role, const char* password) {
    return TRemoteAccount{user, role, rpc::ParsePasswordHash(rpc::HashPassword(password, 1000))};
  };
  return {account("admin", "admin", "admin-pw"), account("desenv", "desenv", "desenv:pw"),
          account("CorvalisDesktopApplication", "application", "app-pw")};
}

}  // namespace corvalis::server::testing
