#pragma once
// Password checks apart from dispatch. A REST request that will open a session with Basic
// credentials is looked at before it may take a web module:
// - credentials verified within the last minutes go on to dispatch at once (no hashing);
// - while the caller's address, or the named user from that address, has no failure budget
//   left, the request is refused with the 403 the REST dispatcher gives for wrong
//   credentials, without hashing;
// - while the user name has no budget left from all addresses together, the callers that
//   failed for it lately (a failure not yet given back by the refill) take turns, one check of
//   that name every kAccountPace; a caller who has not, is not held back, so nobody outside
//   can keep an account's users out;
// - the hash runs on the listener's password lane (RequestGate.h: in turn by client address,
//   its waiting room shared fairly), holding no web module and no dispatch place. Only a
//   mismatch spends a token of each budget (checks in flight spend nothing, so a crowd of
//   right passwords all pass); a match goes on to dispatch, which finds it remembered. A check
//   looks at the budgets again as it starts and hashes nothing when they were spent meanwhile,
//   so a flood admitted at once costs no more hashes per token than there are check threads.
// The budgets are keyed on a keyed hash of the address and the user name: every entry is the
// same small size whatever a caller sends.
// Requests without credentials, with a session id, or outside the REST calls pass untouched.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/http/RequestGate.h"
#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/FailureBudget.h"
#include "server/AccountVerifier.h"

namespace corvalis::server {

struct TCredentialGateSettings {
  std::size_t FailuresPerAddress = 10;
  std::size_t FailuresPerUser = 10;                           // one user name from one address
  std::chrono::milliseconds Refill{std::chrono::seconds(6)};  // one failure given back each
  std::size_t MaxAddresses = 16384;                           // remembered buckets, each table
  std::size_t MaxUsers = 16384;
  std::size_t FailuresPerAccount = 100;                           // one user name from every address together
  std::function<rpc::TFailureBudget::Clock::time_point()> Now{};  // none: the steady clock
};

// Past the per-account budget: one check of that name per kAccountPace, and a caller whose turn
// would come later than kAccountMaxWait is refused at once.
inline constexpr std::chrono::milliseconds kAccountPace{1000};
inline constexpr std::chrono::milliseconds kAccountMaxWait{10000};

class TCredentialGate final : public http::TRequestGate, public std::enable_shared_from_this<TCredentialGate> {
public:
  // The verifier must outlive the gate and every check it handed out.
  TCredentialGate(const TAccountVerifier& verifier, TCredentialGateSettings settings = {});

  http::TAdmission Admit(const http::TWebRequest& request) const override;

  // For a path answered apart from dispatch that needs an account: checks `credentials` under
  // the same budgets and hands `answer` the role of the matching account (none when they do not
  // match, or a budget is spent). `answer` runs at once or on a check thread; its reply, if
  // any, is sent instead of dispatching.
  using TAnswer = std::function<std::optional<http::TWebResponse>(const std::optional<std::string>& role)>;
  http::TAdmission Authorize(const http::TWebRequest& request, rpc::TBasicCredentials credentials,
                             TAnswer answer) const;

private:
  // A fixed-size digest of `kind` and `parts`, under a key of this process.
  std::string BudgetKey(char kind, std::string_view first, std::string_view second = {}) const;

  // A wrong password takes a token of each budget: the one place a failure is charged, and
  // where a budget that this failure spent is told, once per episode.
  void SpendFailure(std::string_view addressKey, std::string_view userKey, std::string_view accountKey,
                    const std::string& address, const std::string& user,
                    rpc::TFailureBudget::Clock::time_point now) const;
  rpc::TFailureBudget::Clock::time_point Now() const;

  const TAccountVerifier& FVerifier;
  std::vector<unsigned char> FKey;
  mutable rpc::TFailureBudget FAddresses;
  mutable rpc::TFailureBudget FUsers;     // user name and address
  mutable rpc::TFailureBudget FAccounts;  // user name
  const std::function<rpc::TFailureBudget::Clock::time_point()> FNow;
};

}  // namespace corvalis::server
