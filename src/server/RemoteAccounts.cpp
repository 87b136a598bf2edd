/*
 * Holds one process-wide account list, empty until set; readers get a reference, which a later set
 * overwrites.
 */
#include "server/RemoteAccounts.h"

namespace corvalis::server {
namespace {
TRemoteAccounts& Accounts() {
  static TRemoteAccounts accounts;
  return accounts;
}
}  // namespace

void SetRemoteAccounts(TRemoteAccounts accounts) { Accounts() = std::move(accounts); }
const TRemoteAccounts& RemoteAccounts() { return Accounts(); }

}  // namespace corvalis::server
