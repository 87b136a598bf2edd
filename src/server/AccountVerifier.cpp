/*
 * Maps a user name and password to an account's role, trying a cheap keyed fingerprint before the
 * slow password hash. Verify looks the fingerprint up first, then walks a snapshot of the account
 * list and remembers the index of the account that matched. That index means something only for
 * the list it was taken from, so Replace changes FAccounts and FRemembered together under FLock.
 * Hashing runs outside that lock.
 */
#include "server/AccountVerifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/rpc/RandomBytes.h"

namespace corvalis::server {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp reads a.size() bytes from both strings, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

TAccountVerifier::TAccountVerifier(const TRemoteAccounts& accounts)
    : FAccounts(std::make_shared<const TRemoteAccounts>(accounts)), FKey(rpc::RandomBytes(32)) {
  FDecoy.Iterations = rpc::kDefaultPbkdf2Iterations;
  // The decoy takes the iteration count of the first account that has a password, so hashing
  // against it costs what that account's check does.
  for (const auto& account : accounts)
    if (account.Password) {
      FDecoy.Iterations = account.Password->Iterations;
      break;
    }
  FDecoy.Salt = rpc::RandomBytes(rpc::kPbkdf2SaltLength);
  FDecoy.Key = rpc::RandomBytes(rpc::kPbkdf2KeyLength);
}

void TAccountVerifier::Replace(const TRemoteAccounts& accounts) {
  auto replacement = std::make_shared<const TRemoteAccounts>(accounts);
  std::lock_guard lock(FLock);
  FAccounts = std::move(replacement);
  FRemembered.clear();  // the remembered indexes point into the old list
}

std::shared_ptr<const TRemoteAccounts> TAccountVerifier::Accounts() const {
  std::lock_guard lock(FLock);
  return FAccounts;
}

std::vector<std::string> TAccountVerifier::RolesOf(const std::string& user) const {
  std::vector<std::string> roles;
  for (const auto& account : *Accounts())
    if (account.User == user && account.Password) roles.push_back(account.Role);
  return roles;
}

std::string TAccountVerifier::Fingerprint(const std::string& user, const std::string& password) const {
  std::string message = user;
  message.push_back('\0');  // no user name holds a NUL that could shift the boundary unseen
  // User ab with password c gives ab, NUL, 2:c, while a with bc gives a, NUL, 1:bc.
  message += std::to_string(user.size()) + ":" + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), FKey.data(), static_cast<int>(FKey.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::optional<std::string> TAccountVerifier::RecallFingerprint(const std::string& fingerprint) const {
  std::lock_guard lock(FLock);
  const auto it = FRemembered.find(fingerprint);
  if (it == FRemembered.end()) return std::nullopt;
  const auto now = Clock::now();
  // An entry exactly kRememberFor old has already expired.
  if (now - it->second.Verified >= kRememberFor) {
    FRemembered.erase(it);
    return std::nullopt;
  }
  it->second.Verified = now;  // kept while in use: a client that calls on never hashes again
  return (*FAccounts)[it->second.Account].Role;
}

std::optional<std::string> TAccountVerifier::Recall(const std::string& user, const std::string& password) const {
  if (user.empty()) return std::nullopt;
  return RecallFingerprint(Fingerprint(user, password));
}

std::optional<std::string> TAccountVerifier::Verify(const std::string& user, const std::string& password) const {
  if (user.empty()) return std::nullopt;
  const std::string fingerprint = Fingerprint(user, password);
  if (auto role = RecallFingerprint(fingerprint)) return role;
  bool userSeen = false;
  // Holding this snapshot keeps the list alive if Replace swaps it during a hash.
  const auto accounts = Accounts();
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    const auto& account = (*accounts)[i];
    if (!SameText(account.User, user)) continue;
    userSeen = true;
    // A wrong password moves on to the next account, as a later one may share the user name.
    if (!account.Password || !rpc::VerifyPassword(password, *account.Password)) continue;
    std::lock_guard lock(FLock);
    if (FAccounts != accounts) return account.Role;  // replaced meanwhile: not remembered
    // A full memory is emptied whole; forgotten clients pay for one more full check each.
    if (FRemembered.size() >= kMaxRemembered) FRemembered.clear();
    FRemembered.insert_or_assign(fingerprint, TRemembered{i, Clock::now()});
    return account.Role;
  }
  // The result is discarded: even a match with the decoy admits nobody.
  if (!userSeen) rpc::VerifyPassword(password, FDecoy);
  return std::nullopt;
}

}  // namespace corvalis::server
