// The limit of web modules in use, over real sockets: the listener and the module pool of
// the program, with modules whose one action waits until the test lets it go. The program
// itself has no request that stays in dispatch for long (templates and files are read
// without blocking), so 32 busy modules are made here instead.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "ServerProcess.h"
#include "http/RequestHold.h"
#include "platform/http/HttpListener.h"
#include "platform/http/WebModulePool.h"

namespace corvalis::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPoolExhausted =
    "Maximum number of concurrent connections exceeded.  Please try again later";

class HoldingModule : public http::TWebModule {
public:
  explicit HoldingModule(testing::TRequestHold& gate) {
    FActions = {
        {"HoldAction", "/hold", true, false,
         [&gate](const http::TWebRequest&, http::TWebResponse& response) {
           gate.Wait();
           response.Body = "held";
         }},
        {"DefaultAction", "/", true, true,
         [](const http::TWebRequest&, http::TWebResponse& response) { response.Body = "quick"; }},
    };
  }
};

// A listener on a free port serving `pool`.
void Activate(http::THttpListener& listener) {
  for (int attempt = 1;; ++attempt) {
    listener.SetDefaultPort(PickFreePort());
    try {
      listener.Activate();
      return;
    } catch (const http::EBindError&) {
      if (attempt == 10) throw;
    }
  }
}

class ModuleLimitTest : public ::testing::Test {
protected:
  ModuleLimitTest()
      : FPool([this] {
          ++FCreated;
          return std::make_unique<HoldingModule>(FGate);
        }),
        FListener(FPool) {
    Activate(FListener);
  }

  ~ModuleLimitTest() override {
    FGate.Release();  // whatever happened, no request stays held
    for (auto& thread : FClients) thread.join();
  }

  Peer At() const { return {"127.0.0.1", static_cast<std::uint16_t>(FListener.DefaultPort()), ""}; }

  // Starts `count` requests for /hold, each on a thread of its own.
  void Hold(int count) {
    FHeld.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      FClients.emplace_back([this, i] {
        try {
          FHeld[static_cast<std::size_t>(i)] = Get(At(), "/hold");
        } catch (const std::exception&) {}
      });
  }

  void ReleaseAll() {
    FGate.Release();
    for (auto& thread : FClients) thread.join();
    FClients.clear();
  }

  testing::TRequestHold FGate;  // requests for /hold wait here
  std::atomic<int> FCreated{0};
  http::TWebModulePool FPool;
  http::THttpListener FListener;
  std::vector<std::thread> FClients;
  std::vector<std::optional<HttpReply>> FHeld;
};

TEST_F(ModuleLimitTest, ThirtyThirdConcurrentRequestGets500) {
  Hold(32);
  ASSERT_TRUE(FGate.WaitForWaiting(32)) << "the held requests did not all reach their module";
  ASSERT_EQ(FPool.InUse(), 32u);

  // Over the limit: answered at once, whatever the path, local caller or not.
  for (const auto& peer : {At(), Peer{"127.0.0.1", At().Port, "127.0.0.2"}, Peer{"::1", At().Port, ""}}) {
    SCOPED_TRACE(peer.LocalAddress + "->" + peer.Address);
    const auto reply = Get(peer, "/");
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Body, kPoolExhausted);
  }

  ReleaseAll();
  for (const auto& reply : FHeld) {
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Body, "held");
  }
  // Once requests have ended the next one is served again, by an instance made before.
  const auto after = Get(At(), "/");
  EXPECT_EQ(after.Status, 200);
  EXPECT_EQ(after.Body, "quick");
  EXPECT_EQ(FCreated, 32);
  EXPECT_EQ(FPool.Created(), 32u);
  EXPECT_EQ(FPool.InUse(), 0u);
}

// Requests one after another keep using the one instance the first one made; the end-to-end
// tests of the invoker page rely on that to meet one instance with several callers.
TEST_F(ModuleLimitTest, SequentialRequestsReuseOneInstance) {
  for (const auto& peer : {At(), Peer{"127.0.0.1", At().Port, "127.0.0.2"}, At(), Peer{"::1", At().Port, ""}})
    EXPECT_EQ(Get(peer, "/").Body, "quick");
  EXPECT_EQ(FCreated, 1);
}

// Any failure between the listener and the module's own dispatch: 500 with its message.
TEST(ModuleFactoryFailureTest, AnsweredWith500AndTheMessage) {
  http::TWebModulePool pool([]() -> std::unique_ptr<http::TWebModule> {
    throw std::runtime_error("Cannot create the web module: no <database>");
  });
  http::THttpListener listener(pool);
  Activate(listener);
  const Peer peer{"127.0.0.1", static_cast<std::uint16_t>(listener.DefaultPort()), ""};
  for (int i = 0; i < 2; ++i) {  // the failed attempt left no slot taken
    const auto reply = Get(peer, "/");
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Body, "Cannot create the web module: no <database>");
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
}  // namespace corvalis::e2e
