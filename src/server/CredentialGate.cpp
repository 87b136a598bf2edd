#include "server/CredentialGate.h"

#include "platform/http/AddressKey.h"
#include "platform/rpc/AuthenticationManager.h"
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
http::TAdmission Refusal(std::optional<http::TWebResponse> reply, bool addressSpent) {
  return {.Reply = std::move(reply), .Check = {}, .Background = true, .AddressSpent = addressSpent};
}

}  // namespace

TCredentialGate::TCredentialGate(const TAccountVerifier& verifier, TCredentialGateSettings settings)
    : FVerifier(verifier),
      FAddresses(settings.FailuresPerAddress, settings.Refill, settings.MaxAddresses),
      FUsers(settings.FailuresPerUser, settings.Refill, settings.MaxUsers) {}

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
    return {.Reply = answer(role), .Check = {}, .Background = false, .AddressSpent = false};
  std::string address = http::AddressKey(request.RemoteAddr);
  // The tokens are taken before the check, so a burst runs no more hashes than the budget.
  if (!FAddresses.TrySpend(address)) return Refusal(answer(std::nullopt), true);
  if (!FUsers.TrySpend(credentials.User)) {
    FAddresses.Refund(address);
    return Refusal(answer(std::nullopt), false);
  }
  http::TAdmission admission;
  admission.Check = [self = shared_from_this(), credentials = std::move(credentials), address = std::move(address),
                     answer = std::move(answer)]() -> std::optional<http::TWebResponse> {
    auto role = self->FVerifier.Verify(credentials.User, credentials.Password);
    if (role) {
      self->FAddresses.Refund(address);
      self->FUsers.Refund(credentials.User);
    }
    return answer(role);
  };
  return admission;
}

}  // namespace corvalis::server
