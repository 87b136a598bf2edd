#pragma once
// Checks Basic credentials against the account list: the first account whose user name and
// password both match, compared exactly. Passwords are held only as PBKDF2 hashes, which are
// slow on purpose; a successful check is remembered under a keyed hash (HMAC-SHA256 with a
// per-process random key) of the credentials, never their clear text, so a client that sends
// its credentials with every request pays the full cost once.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/RemoteAccounts.h"

namespace corvalis::server {

class TAccountVerifier {
public:
  static constexpr std::size_t kMaxRemembered = 4096;

  explicit TAccountVerifier(const TRemoteAccounts& accounts);

  // The role of the first matching account; none when nothing matches.
  std::optional<std::string> Verify(const std::string& user, const std::string& password) const;

private:
  std::string Fingerprint(const std::string& user, const std::string& password) const;

  const TRemoteAccounts& FAccounts;
  std::vector<unsigned char> FKey;
  rpc::PasswordHash FDecoy;  // verified when no user name matches, so timing does not tell
  mutable std::mutex FLock;
  mutable std::unordered_map<std::string, std::size_t> FRemembered;  // fingerprint -> account index
};

}  // namespace corvalis::server
