#include "server/CredentialGate.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/http/AddressKey.h"
#include "platform/log/Logger.h"
#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/RandomBytes.h"
#include "platform/rpc/RestDispatcher.h"

namespace corvalis::server {
namespace {

// Exactly what the REST dispatcher answers when authentication fails with a user name.
http::TWebResponse WrongCredentials() {
  http::TWebResponse response;
  response.StatusCode = 403;
  return response;
}

// A refusal past a failure budget: no hash, sent from the listener's background thread, so that
// a flood of them waits for the processor the served requests leave instead of taking it.
// `addressSpent`: the source address's own budget is spent (not only the user name's).
http::TAdmission Refusal(std::optional<http::TWebResponse> reply, http::TRefusal reason, bool addressSpent = false) {
  if (reply) reply->Refusal = reason;
  return {.Reply = std::move(reply), .Check = {}, .Background = true, .AddressSpent = addressSpent, .NotBefore = {}};
}

constexpr std::size_t kBudgetKeyLength = 16;

}  // namespace

TCredentialGate::TCredentialGate(const TAccountVerifier& verifier, TCredentialGateSettings settings)
    : FVerifier(verifier),
      FKey(rpc::RandomBytes(32)),
      FAddresses(settings.FailuresPerAddress, settings.Refill, settings.MaxAddresses),
      FUsers(settings.FailuresPerUser, settings.Refill, settings.MaxUsers),
      FAccounts(settings.FailuresPerAccount, settings.Refill, settings.MaxUsers),
      FNow(std::move(settings.Now)) {}

std::string TCredentialGate::BudgetKey(char kind, std::string_view first, std::string_view second) const {
  // The length of the first part goes in too, so no two pairs of parts make the same message.
  std::string message(1, kind);
  message += std::to_string(first.size());
  message += ':';
  message += first;
  message += second;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), FKey.data(), static_cast<int>(FKey.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), kBudgetKeyLength);
}

http::TAdmission TCredentialGate::Admit(const http::TWebRequest& request) const {
  auto credentials = rpc::CredentialsToAuthenticate(request);
  if (!credentials) return {};
  return Authorize(request, std::move(*credentials),
                   [](const std::optional<std::string>& role) -> std::optional<http::TWebResponse> {
                     if (!role) return WrongCredentials();
                     return std::nullopt;
                   });
}

http::TAdmission TCredentialGate::Authorize(const http::TWebRequest& request, rpc::TBasicCredentials credentials,
                                            TAnswer answer) const {
  if (auto role = FVerifier.Recall(credentials.User, credentials.Password))
    return {.Reply = answer(role), .Check = {}, .Background = false, .AddressSpent = false, .NotBefore = {}};
  const std::string address = http::AddressKey(request.RemoteAddr);
  std::string addressKey = BudgetKey('a', address);
  std::string userKey = BudgetKey('u', credentials.User, address);
  std::string accountKey = BudgetKey('n', credentials.User);
  const auto now = Now();
  if (!FAddresses.HasBudget(addressKey, now))
    return Refusal(answer(std::nullopt), http::TRefusal::PasswordAddress, true);
  if (!FUsers.HasBudget(userKey, now)) return Refusal(answer(std::nullopt), http::TRefusal::PasswordUser);
  http::TAdmission admission;
  // An account under attack: those who failed for it lately take turns; the others go on.
  if (FUsers.Owes(userKey, now) && !FAccounts.HasBudget(accountKey, now)) {
    admission.NotBefore = FAccounts.Turn(accountKey, kAccountPace, kAccountMaxWait, now);
    if (!admission.NotBefore) return Refusal(answer(std::nullopt), http::TRefusal::PasswordAccount);
  }
  admission.Hashes = true;
  admission.Check = [self = shared_from_this(), credentials = std::move(credentials), address = request.RemoteAddr,
                     addressKey = std::move(addressKey), userKey = std::move(userKey),
                     accountKey = std::move(accountKey),
                     answer = std::move(answer)]() -> std::optional<http::TWebResponse> {
    // Checks admitted together may have waited while others from there failed: a flood then
    // hashes no more per token than there are check threads.
    const auto now = self->Now();
    if (!self->FAddresses.HasBudget(addressKey, now) || !self->FUsers.HasBudget(userKey, now))
      return answer(std::nullopt);
    auto role = self->FVerifier.Verify(credentials.User, credentials.Password);
    if (!role) self->SpendFailure(addressKey, userKey, accountKey, address, credentials.User, self->Now());
    return answer(role);
  };
  return admission;
}

void TCredentialGate::SpendFailure(std::string_view addressKey, std::string_view userKey, std::string_view accountKey,
                                   const std::string& address, const std::string& user,
                                   rpc::TFailureBudget::Clock::time_point now) const {
  FAddresses.TrySpend(addressKey, now);
  FUsers.TrySpend(userKey, now);
  FAccounts.TrySpend(accountKey, now);
  if (FAddresses.TellSpent(addressKey, now))
    log::Warning("password failures: the budget of address " + address + " is spent; its checks are refused");
  if (FUsers.TellSpent(userKey, now))
    log::Warning("password failures: the budget of user " + log::Quoted(user) + " from address " + address +
                 " is spent; its checks are refused");
  if (FAccounts.TellSpent(accountKey, now))
    log::Warning("password failures: the budget of user " + log::Quoted(user) +
                 " from every address is spent; its checks now take turns");
}

rpc::TFailureBudget::Clock::time_point TCredentialGate::Now() const {
  return FNow ? FNow() : rpc::TFailureBudget::Clock::now();
}

}  // namespace corvalis::server
