/*
 * Drives the gate that stands in front of the password checks. For a request that would open a
 * session with a user name, Admit gives either a ready refusal or a Check that the caller runs
 * later, at times with a NotBefore to wait for; other requests, and credentials already verified,
 * pass straight on. Failed checks spend budgets per address, per name from one address and per
 * account, while successful ones cost nothing in the end. Admitting and checking are separate
 * steps, and several tests depend on which checks have run before the next request is admitted.
 */
#include "server/CredentialGate.h"

#include <gtest/gtest.h>

#include "Accounts.h"
#include "platform/rpc/PasswordHash.h"
#include "support/WebRequests.h"

namespace corvalis::server {
namespace {

using corvalis::testing::BasicAuthorization;

// A test that needs fresh budgets passes another address; requests without one all share the
// budgets of the default address.
http::TWebRequest Request(const std::string& target, std::vector<std::pair<std::string, std::string>> headers,
                          const std::string& from = "10.0.0.1") {
  return corvalis::testing::WebRequest("GET", target, std::move(headers), from);
}

// Pass means there was nothing to check, Refused a 403 with or without a check, and Checked a
// check that ran and accepted the password.
enum class Outcome { Pass, Refused, Checked };

class CredentialGateTest : public ::testing::Test {
protected:
  TRemoteAccounts FAccounts = testing::DefaultAccounts();
  TAccountVerifier FVerifier{FAccounts};
  // Allows 3 failures per address and 5 per name from one address. The refill time of an hour
  // keeps spent budgets from coming back while a test runs.
  std::shared_ptr<TCredentialGate> FGate =
      std::make_shared<TCredentialGate>(FVerifier, TCredentialGateSettings{3, 5, std::chrono::hours(1), 100, 100});

  // Runs the gate as the listener does; a check's reply counts as refused, none as passed. A
  // refusal without a hash is sent from the background thread, never at once from the I/O thread.
  Outcome Admit(const http::TWebRequest& request, bool* checked = nullptr, bool* addressSpent = nullptr) {
    auto admission = FGate->Admit(request);
    if (checked) *checked = static_cast<bool>(admission.Check);
    if (addressSpent) *addressSpent = admission.AddressSpent;
    if (admission.Reply) {
      EXPECT_EQ(admission.Reply->StatusCode, 403);
      EXPECT_EQ(admission.Reply->Body, "");
      EXPECT_TRUE(admission.Background);
      return Outcome::Refused;
    }
    if (!admission.Check) return Outcome::Pass;
    const auto reply = admission.Check();
    // An empty reply from the check means that the password was right and the request may go on.
    if (!reply) return Outcome::Checked;
    EXPECT_EQ(reply->StatusCode, 403);
    return Outcome::Refused;
  }
};

TEST_F(CredentialGateTest, OnlyRequestsThatWouldOpenASessionWithAUserNameAreChecked) {
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  const auto wrong = BasicAuthorization("admin", "nope");
  const struct {
    const char* Name;
    http::TWebRequest Request;
    // Whether the gate wants a check, not whether the caller is let in. A request that names a
    // session, closes one or lies outside the REST calls opens no session, so even its wrong
    // password is left alone here.
    bool Checked;
  } cases[] = {
      {"no credentials", Request(call, {}), false},
      {"empty user name", Request(call, {{"Authorization", BasicAuthorization("", "pw")}}), false},
      {"another scheme", Request(call, {{"Authorization", "Bearer abc"}}), false},
      {"session in the query", Request(call + "?sid=ABC", {{"Authorization", wrong}}), false},
      {"session in Pragma", Request(call, {{"Pragma", "dssession=ABC"}, {"Authorization", wrong}}), false},
      {"session in a second Pragma",
       Request(call, {{"Pragma", "no-cache"}, {"Pragma", "dssession=A"}, {"Authorization", wrong}}), false},
      {"close session", Request("/datasnap/rest/CloseSession/", {{"Authorization", wrong}}), false},
      {"refused query parameter", Request(call + "?x=1", {{"Authorization", wrong}}), false},
      {"other context", Request("/datasnapx/rest/A/B", {{"Authorization", wrong}}), false},
      {"other protocol", Request("/datasnap/json/A/B", {{"Authorization", wrong}}), false},
      {"a page", Request("/", {{"Authorization", wrong}}), false},
      {"a call", Request(call, {{"Authorization", wrong}}), true},
      {"letter case and escapes", Request("/DataSnap/%72est/A/B", {{"Authorization", wrong}}), true},
  };
  for (const auto& c : cases) {
    // The check is not run: the row asks only whether one is wanted.
    EXPECT_EQ(static_cast<bool>(FGate->Admit(c.Request).Check), c.Checked) << c.Name;
  }
}

TEST_F(CredentialGateTest, FailuresSpendTheBudgetThenRefuseWithoutHashing) {
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  const auto wrong = Request(call, {{"Authorization", BasicAuthorization("admin", "nope")}});
  bool checked = false;
  // The address's 3 failures run out first; the 5 for admin from this address would have lasted
  // longer.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Admit(wrong, &checked), Outcome::Refused);
    EXPECT_TRUE(checked) << i;
  }
  bool addressSpent = false;
  EXPECT_EQ(Admit(wrong, &checked, &addressSpent), Outcome::Refused);
  EXPECT_FALSE(checked);      // the address has no budget left: refused without a hash
  EXPECT_TRUE(addressSpent);  // and served apart for a while
  // Another address has budgets of its own, for the address and for the name from there.
  const auto elsewhere = Request(call, {{"Authorization", BasicAuthorization("admin", "nope")}}, "10.0.0.2");
  EXPECT_EQ(Admit(elsewhere, &checked), Outcome::Refused);
  EXPECT_TRUE(checked);
  EXPECT_EQ(Admit(Request(call, {{"Authorization", BasicAuthorization("desenv", "desenv:pw")}}, "10.0.0.4"), &checked),
            Outcome::Checked);
}

TEST_F(CredentialGateTest, ANamesFailuresFromOneAddressRefuseOnlyThatAddress) {
  // 10 per address, 2 per name from one address.
  auto gate =
      std::make_shared<TCredentialGate>(FVerifier, TCredentialGateSettings{10, 2, std::chrono::hours(1), 99, 99});
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  // Tells apart whether a check was needed and how it ended. A "?" would mean that a ready refusal
  // came together with a check, which no step expects.
  auto run = [&](const std::string& user, const std::string& password, const std::string& from) {
    auto admission = gate->Admit(Request(call, {{"Authorization", BasicAuthorization(user, password)}}, from));
    if (admission.Reply) return std::string(admission.Check ? "?" : "refused unchecked");
    if (!admission.Check) return std::string("passed");
    return std::string(admission.Check() ? "checked, refused" : "checked, passed");
  };
  const struct {
    const char* User;
    const char* Password;
    const char* From;
    const char* Outcome;
  } steps[] = {
      {"admin", "x", "10.0.0.1", "checked, refused"},
      {"admin", "y", "10.0.0.1", "checked, refused"},
      {"admin", "z", "10.0.0.1", "refused unchecked"},
      {"admin", "admin-pw", "10.0.0.1", "refused unchecked"},  // the guesser's own address
      {"desenv", "x", "10.0.0.1", "checked, refused"},         // another name from there
      {"admin", "admin-pw", "10.0.0.2", "checked, passed"},    // the account from elsewhere
      {"admin", "admin-pw", "10.0.0.1", "passed"},             // remembered now
  };
  for (const auto& step : steps)
    EXPECT_EQ(run(step.User, step.Password, step.From), step.Outcome)
        << step.User << " " << step.Password << " " << step.From;
}

TEST_F(CredentialGateTest, PastTheAccountBudgetThoseWhoFailedTakeTurnsAndOthersGoOn) {
  TCredentialGateSettings settings{10, 10, std::chrono::hours(1), 99, 99};
  // Only this budget is meant to run out; the 10 per address and per name stay well out of reach.
  settings.FailuresPerAccount = 3;
  auto gate = std::make_shared<TCredentialGate>(FVerifier, settings);
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  auto admit = [&](const std::string& password, const std::string& from) {
    return gate->Admit(Request(call, {{"Authorization", BasicAuthorization("admin", password)}}, from));
  };
  // One failure from each of three addresses spends the account's 3 without emptying the budget of
  // any address. None of them has to wait yet.
  for (const char* from : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    auto admission = admit("wrong", from);
    ASSERT_TRUE(admission.Check);
    EXPECT_FALSE(admission.NotBefore);
    EXPECT_TRUE(admission.Check());
  }
  // The account's budget is spent: a caller who never failed for it is not held back.
  EXPECT_FALSE(admit("admin-pw", "10.0.0.9").NotBefore);
  // Those who did take turns, one kAccountPace apart, for kAccountMaxWait at most.
  std::vector<std::chrono::steady_clock::time_point> turns;
  for (int i = 0; i < 20; ++i) {
    // Goes round the three addresses that failed, so i = 4 gives 10.0.0.2. The even gaps checked
    // below thus show that they share one queue for the account rather than having one each.
    auto admission = admit("wrong", "10.0.0." + std::to_string(1 + i % 3));
    // No turn is free within the longest wait, so the request is refused at once instead of being
    // queued.
    if (admission.Reply) {
      EXPECT_FALSE(admission.Check);
      EXPECT_EQ(admission.Reply->StatusCode, 403);
      continue;
    }
    ASSERT_TRUE(admission.NotBefore) << i;
    turns.push_back(*admission.NotBefore);
  }
  // With fewer than two turns the comparison of the gaps below would have nothing to compare.
  ASSERT_GE(turns.size(), 2u);
  // Were the longest wait ten paces, 9 to 11 turns would be accepted, which leaves room for how
  // the first and the last turn fall.
  EXPECT_LE(turns.size(), static_cast<std::size_t>(kAccountMaxWait / kAccountPace) + 1);
  EXPECT_GE(turns.size(), static_cast<std::size_t>(kAccountMaxWait / kAccountPace) - 1);
  for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_EQ(turns[i] - turns[i - 1], kAccountPace) << i;
}

TEST_F(CredentialGateTest, AFailureOlderThanTheRefillLeavesNoPace) {
  // The gate reads this variable through settings.Now, so the test can move the time on without
  // sleeping. It is captured by reference and has to outlive the gate.
  auto now = std::chrono::steady_clock::now();
  TCredentialGateSettings settings{10, 10, std::chrono::seconds(6), 99, 99};
  settings.FailuresPerAccount = 3;
  settings.Now = [&now] { return now; };
  auto gate = std::make_shared<TCredentialGate>(FVerifier, settings);
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  auto admit = [&](const std::string& password, const std::string& from) {
    return gate->Admit(Request(call, {{"Authorization", BasicAuthorization("admin", password)}}, from));
  };
  // Runs the check at once whatever NotBefore says, so that failures can go on past the account's
  // budget of 3. The ASSERT leaves only this lambda when it fails, which keeps a missing check
  // from being called.
  auto fail = [&](const std::string& from) {
    auto admission = admit("wrong", from);
    ASSERT_TRUE(admission.Check);
    EXPECT_TRUE(admission.Check());
  };
  fail("10.0.0.1");                              // the user mistypes once
  for (int i = 0; i < 4; ++i) fail("10.0.0.2");  // a guesser empties the account's budget
  now += std::chrono::seconds(7);
  fail("10.0.0.2");  // and again once it has a token back
  fail("10.0.0.3");  // another user mistypes now
  now += std::chrono::seconds(1);
  const struct {
    const char* Name;
    const char* From;
    bool Paced;
  } cases[] = {
      {"mistyped 8 s ago, refilled after 6 s", "10.0.0.1", false},
      {"mistyped 1 s ago", "10.0.0.3", true},
      {"the guesser", "10.0.0.2", true},
      {"never failed", "10.0.0.4", false},
  };
  for (const auto& c : cases) {
    const auto admission = admit("admin-pw", c.From);
    // The right password has not been verified in this test, so it is not remembered and each row
    // still gets a check, paced or not.
    EXPECT_TRUE(admission.Check) << c.Name;
    EXPECT_EQ(admission.NotBefore.has_value(), c.Paced) << c.Name;
  }
}

TEST_F(CredentialGateTest, ACrowdOfFirstLoginsWithTheRightPasswordAllPass) {
  // Budgets of 2: every check is admitted before any has run, as when many clients log in at once.
  TCredentialGateSettings settings{2, 2, std::chrono::hours(1), 99, 99};
  settings.FailuresPerAccount = 2;
  auto gate = std::make_shared<TCredentialGate>(FVerifier, settings);
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  std::vector<http::TAdmission> admitted;
  // All 24 share one address and one name. If admission alone used up a budget of 2, the third
  // would already be refused.
  for (int i = 0; i < 24; ++i)
    admitted.push_back(
        gate->Admit(Request(call, {{"Authorization", BasicAuthorization("admin", "admin-pw")}}, "10.0.0.1")));
  int passed = 0;
  for (auto& admission : admitted) {
    EXPECT_FALSE(admission.Reply);
    // An admission without a check is not counted, so the total of 24 also shows that each one was
    // given a check and none passed from memory.
    if (admission.Check && !admission.Check()) ++passed;
  }
  EXPECT_EQ(passed, 24);
}

TEST_F(CredentialGateTest, VerifiedCredentialsPassEvenPastTheBudget) {
  const std::string call = "/datasnap/rest/TCorvalisWS/ReverseString/x";
  const auto right = Request(call, {{"Authorization", BasicAuthorization("admin", "admin-pw")}});
  bool checked = false;
  EXPECT_EQ(Admit(right, &checked), Outcome::Checked);
  // Ten wrong passwords are more than the address's 3 failures, so the later ones are refused
  // unchecked. The right password must pass after that all the same.
  for (int i = 0; i < 10; ++i) Admit(Request(call, {{"Authorization", BasicAuthorization("admin", "x")}}));
  EXPECT_EQ(Admit(right, &checked), Outcome::Pass);  // remembered: no hash, no budget needed
  EXPECT_FALSE(checked);
  // Successes give their tokens back: a user who mistypes now and then is never shut out.
  auto gate = std::make_shared<TCredentialGate>(FVerifier, TCredentialGateSettings{2, 2, std::chrono::hours(1), 9, 9});
  const auto desenv = Request(call, {{"Authorization", BasicAuthorization("desenv", "desenv:pw")}}, "10.0.0.9");
  const auto typo = Request(call, {{"Authorization", BasicAuthorization("desenv", "desenv;pw")}}, "10.0.0.9");
  // The typo spends one of the 2 tokens. The first good login gives back the token it takes, and
  // the second is remembered and needs none, so one token is left.
  for (const auto* request : {&typo, &desenv, &desenv}) {
    auto admission = gate->Admit(*request);
    if (admission.Check) admission.Check();
  }
  auto last = gate->Admit(typo);
  EXPECT_FALSE(last.Reply);  // one token left for the next typo
  ASSERT_TRUE(last.Check);
}

TEST(AccountVerifier, AnEmptyUserNameMatchesNothing) {
  TRemoteAccounts accounts = testing::DefaultAccounts();
  const TAccountVerifier verifier(accounts);
  EXPECT_EQ(verifier.Verify("", "admin-pw"), std::nullopt);
  // Recall knows a password only after Verify has accepted it: the right one gives nothing here
  // and gives the role two lines on.
  EXPECT_EQ(verifier.Recall("admin", "admin-pw"), std::nullopt);
  EXPECT_EQ(verifier.Verify("admin", "admin-pw"), "admin");
  EXPECT_EQ(verifier.Recall("admin", "admin-pw"), "admin");
  // A trailing space makes it another password, even next to a remembered one.
  EXPECT_EQ(verifier.Recall("admin", "admin-pw "), std::nullopt);
}

}  // namespace
}  // namespace corvalis::server
