#pragma once
// Password checks apart from dispatch. A REST request that will open a session with Basic
// credentials is looked at before it may take a web module:
// - credentials verified within the last minutes go on to dispatch at once (no hashing);
// - while the caller's address or the named user has no failure budget left, the request is
//   refused with the 403 the REST dispatcher gives for wrong credentials, without hashing;
// - otherwise the hash runs on the listener's check threads (at most one per thread at a
//   time), holding no web module and no dispatch place. It takes a token of both budgets
//   first; a match gives them back and goes on to dispatch (which finds it remembered), a
//   mismatch keeps them spent and is refused there.
// Requests without credentials, with a session id, or outside the REST calls pass untouched.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <memory>

#include "platform/http/RequestGate.h"
#include "platform/rpc/AuthenticationManager.h"
#include "platform/rpc/FailureBudget.h"
#include "server/AccountVerifier.h"

namespace corvalis::server {

struct TCredentialGateSettings {
  std::size_t FailuresPerAddress = 10;
  std::size_t FailuresPerUser = 10;
  std::chrono::milliseconds Refill{std::chrono::seconds(6)};  // one failure given back each
  std::size_t MaxAddresses = 16384;                           // remembered buckets, each table
  std::size_t MaxUsers = 16384;
};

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
  const TAccountVerifier& FVerifier;
  mutable rpc::TFailureBudget FAddresses;
  mutable rpc::TFailureBudget FUsers;
};

}  // namespace corvalis::server
