// Work that hashes no password never waits behind password checks, and the password lane
// serves its waiting addresses in turn: one attacking address, a legitimate client elsewhere.
#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RequestHold.h"
#include "platform/http/HttpListener.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

using corvalis::testing::TRequestHold;

class Module : public TWebModule {
public:
  Module() {
    FActions = {{"Any", "/*", true, true, [](const TWebRequest& request, TWebResponse& response) {
                   response.Body = "served " + request.PathInfo;
                 }}};
  }
};

// "/login..." is a password check (held until the test lets checks go on); "/kept" and "/readyz"
// are checks that hash nothing; anything else goes straight to dispatch.
class LaneGate : public TRequestGate {
public:
  explicit LaneGate(TRequestHold& hold) : FHold(hold) {}

  TAdmission Admit(const TWebRequest& request) const override {
    TAdmission admission;
    const std::string path = request.PathInfo;
    if (path == "/kept" || path == "/readyz") {
      admission.Check = [path]() -> std::optional<TWebResponse> {
        TWebResponse response;
        response.Body = "light " + path;
        return response;
      };
    } else if (path.starts_with("/login")) {
      admission.Hashes = true;
      admission.Check = [this, path]() -> std::optional<TWebResponse> {
        {
          std::lock_guard lock(FLock);
          FServed.push_back(path);
        }
        FHold.Wait();
        return std::nullopt;
      };
    }
    return admission;
  }

  std::vector<std::string> Served() {
    std::lock_guard lock(FLock);
    return FServed;
  }

private:
  TRequestHold& FHold;
  mutable std::mutex FLock;
  mutable std::vector<std::string> FServed;
};

testing::THttpReply Get(int port, const std::string& target, const std::string& from) {
  return testing::Send(port, {boost::beast::http::verb::get, target, {}, {}}, from);
}

// Until that many password checks wait on the lane (each is queued just after its admission).
void WaitForPasswordChecks(const THttpListener& listener, std::size_t count) {
  while (listener.Counts().PasswordChecksWaiting < count) std::this_thread::yield();
}

TEST(Lanes, AnAddressFloodingThePasswordLaneHoldsNoOneElseBack) {
  TRequestHold hold;
  auto gate = std::make_shared<LaneGate>(hold);
  TWebModulePool pool([] { return std::make_unique<Module>(); });
  TListenerSettings settings;
  settings.CheckThreads = 1;
  THttpListener listener(pool, settings);
  listener.SetGate(gate);
  listener.SetDefaultPort(testing::FreePortBelowEphemeral());  // no client end takes it
  listener.Activate();
  const int port = listener.DefaultPort();
  const std::string attacker = "127.0.0.2";
  const std::string client = "127.0.0.3";

  // The attacker's first check takes the one password thread; three more wait behind it.
  std::vector<std::future<testing::THttpReply>> attack;
  attack.push_back(std::async(std::launch::async, [&] { return Get(port, "/login-a1", attacker); }));
  ASSERT_TRUE(hold.WaitForWaiting(1));
  for (const char* path : {"/login-a2", "/login-a3", "/login-a4"})
    attack.push_back(std::async(std::launch::async, [&, path] { return Get(port, path, attacker); }));
  WaitForPasswordChecks(listener, 3);

  const struct {
    const char* Resource;
    const char* Path;
    const char* Body;
  } rows[] = {
      {"check threads: a kept reply", "/kept", "light /kept"},
      {"check threads: readiness", "/readyz", "light /readyz"},
      {"dispatch: a call with a session", "/call", "served /call"},
  };
  for (const auto& row : rows) {
    const auto reply = Get(port, row.Path, client);
    EXPECT_EQ(reply.Status, 200) << row.Resource;
    EXPECT_EQ(reply.Body, row.Body) << row.Resource;
  }

  // Password lane: the client's login waits behind one of the attacker's checks, not all.
  auto login = std::async(std::launch::async, [&] { return Get(port, "/login-client", client); });
  WaitForPasswordChecks(listener, 4);
  hold.Release();
  EXPECT_EQ(login.get().Status, 200);
  for (auto& reply : attack) EXPECT_EQ(reply.get().Status, 200);
  const auto served = gate->Served();
  ASSERT_EQ(served.size(), 5u);
  EXPECT_EQ(served.front(), "/login-a1");
  const auto position = std::find(served.begin(), served.end(), "/login-client") - served.begin();
  EXPECT_LE(position, 2) << "behind the attacker's whole backlog";
}

}  // namespace
}  // namespace corvalis::http
