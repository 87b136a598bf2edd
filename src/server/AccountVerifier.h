#pragma once
// Checks Basic credentials against the account list: the first account whose user name and
// password both match, compared exactly. Passwords are held only as PBKDF2 hashes, which are
// slow on purpose; a successful check is remembered under a keyed hash (HMAC-SHA256 with a
// per-process random key) of the credentials, never their clear text, until kRememberFor
// passes without their use, so a client that sends its credentials with every request pays
// the full cost once. Only
// matching credentials are remembered, so the memory holds at most one entry per account.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/RemoteAccounts.h"

namespace corvalis::server {

class TAccountVerifier {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRemembered = 4096;
  static constexpr std::chrono::minutes kRememberFor{15};

  explicit TAccountVerifier(const TRemoteAccounts& accounts);

  // A reload: checks from now on use `accounts`; what was remembered is forgotten.
  void Replace(const TRemoteAccounts& accounts);
  // The roles of the accounts named `user` that admit someone, in order; empty when none does.
  // An open session follows these: its account may be gone or hold another role by now.
  std::vector<std::string> RolesOf(const std::string& user) const;

  // The role of the first matching account; none when nothing matches. An empty user name
  // matches nothing and costs nothing (no account has one).
  std::optional<std::string> Verify(const std::string& user, const std::string& password) const;
  // The role when these credentials were verified or recalled within kRememberFor; never hashes.
  std::optional<std::string> Recall(const std::string& user, const std::string& password) const;
  // The accounts checks use now (a reload replaces them); safe from any thread.
  std::shared_ptr<const TRemoteAccounts> Accounts() const;

private:
  struct TRemembered {
    std::size_t Account;
    Clock::time_point Verified;
  };
  std::string Fingerprint(const std::string& user, const std::string& password) const;
  std::optional<std::string> RecallFingerprint(const std::string& fingerprint) const;

  std::shared_ptr<const TRemoteAccounts> FAccounts;  // under FLock; a check keeps the list it began with
  std::vector<unsigned char> FKey;
  rpc::TPasswordHash FDecoy;  // verified when no user name matches, so timing does not tell
  mutable std::mutex FLock;
  mutable std::unordered_map<std::string, TRemembered> FRemembered;  // fingerprint -> account
};

}  // namespace corvalis::server
