#pragma once
// RemoteAccounts: the ordered account list; the first account whose user name and password
// both match admits the caller with its role. Passwords are held only as hashes; an account
// without one admits nobody.
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/PasswordHash.h"

namespace corvalis::server {

struct TRemoteAccount {
  std::string User;
  std::string Role;
  std::optional<rpc::TPasswordHash> Password;  // none: the account admits nobody
};

using TRemoteAccounts = std::vector<TRemoteAccount>;

}  // namespace corvalis::server
