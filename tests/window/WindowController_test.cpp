// The window's logic against the real listener on loopback, with the desktop stubbed.
#include "host/WindowController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "ListenerControl.h"
#include "platform/http/SelfSignedCertificate.h"
#include "platform/http/TlsContext.h"
#include "platform/http/WebModulePool.h"
#include "host/Application.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

using window_test::Accepts;
using window_test::FreePort;

// The title is the text before the first dot, with a capital first letter and the rest in lower
// case. "CorvalisWS.exe" is cut to "CorvalisWS" and becomes "Corvalisws"; "corvalis.ws.bin" loses
// both endings. An underscore or hyphen does not start a new capital.
TEST(ApplicationTitle, ProgramNameUpToTheFirstDotWithOneCapital) {
  const struct {
    std::string FileName, Title;
  } cases[] = {
      {"corvalis-ws", "Corvalis-ws"},  {"CORVALIS-WS", "Corvalis-ws"}, {"CorvalisWS.exe", "Corvalisws"},
      {"corvalis.ws.bin", "Corvalis"}, {"window_test", "Window_test"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitle(c.FileName), c.Title) << c.FileName;
}

// Only the last character decides. The second text also has a period in its middle, and it comes
// back unchanged because it already ends with one.
TEST(ErrorBoxText, AddsThePeriodOnlyWhenMissing) {
  EXPECT_EQ(ErrorBoxText("'abc' is not a valid integer value"), "'abc' is not a valid integer value.");
  EXPECT_EQ(ErrorBoxText("Could not bind socket. Address and port are already in use."),
            "Could not bind socket. Address and port are already in use.");
}

// Each test gets a fresh listener. The controller reaches it through FService, and its two desktop
// actions are replaced by lambdas that append to FOpened and FErrors. The order of the fields
// matters: each object refers to ones declared above it, so construction finds them ready and
// destruction, in reverse order, removes the controller first.
class WindowControllerTest : public ::testing::Test {
protected:
  struct Error {
    std::string Caption, Text;
  };

  http::TWebModulePool FPool{[] { return std::make_unique<http::TWebModule>(); }};
  http::THttpListener FServer{FPool};
  window_test::ListenerControl FService{FServer};
  std::vector<std::string> FOpened;
  std::vector<Error> FErrors;
  TWindowController FController{FService, [this](const std::string& url) { FOpened.push_back(url); },
                                [this](const std::string& caption, const std::string& text) {
                                  FErrors.push_back({caption, text});
                                },
                                "Corvalis-ws"};
};

// ButtonOpenBrowser is enabled in both states, because opening the page starts an inactive
// listener by itself. The other three controls flip with the listener.
constexpr TControlStates kInactive{
    .ButtonStart = true, .ButtonStop = false, .EditPort = true, .ButtonOpenBrowser = true};
constexpr TControlStates kActive{
    .ButtonStart = false, .ButtonStop = true, .EditPort = false, .ButtonOpenBrowser = true};

TEST_F(WindowControllerTest, IdleRuleFollowsTheListener) {
  EXPECT_EQ(FController.ApplicationEvents1Idle(), kInactive);
  ASSERT_TRUE(FController.ButtonStartClick(std::to_string(FreePort())));
  EXPECT_EQ(FController.ApplicationEvents1Idle(), kActive);
  ASSERT_TRUE(FController.ButtonStopClick());
  EXPECT_EQ(FController.ApplicationEvents1Idle(), kInactive);
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(WindowControllerTest, StartStopAndStartOnAnotherPort) {
  const auto first = FreePort();
  ASSERT_TRUE(FController.ButtonStartClick(std::to_string(first)));
  EXPECT_TRUE(FServer.Active());
  EXPECT_GE(FServer.BindingCount(), 1u);
  EXPECT_TRUE(Accepts(first));

  // The checks below need two different ports; this one is drawn while the listener still holds
  // the first.
  const auto second = FreePort();
  // Start while active does nothing, whatever the port field says.
  ASSERT_TRUE(FController.ButtonStartClick(std::to_string(second)));
  // The click returned true although the second port was not adopted: true here means the listener
  // is running, not that the port text was used.
  EXPECT_EQ(FServer.DefaultPort(), first);
  EXPECT_FALSE(Accepts(second));

  ASSERT_TRUE(FController.ButtonStopClick());
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(FServer.BindingCount(), 0u);
  EXPECT_FALSE(Accepts(first));

  // The port text is read again on a start from the inactive state, so the same listener now moves
  // to the second port.
  ASSERT_TRUE(FController.ButtonStartClick(std::to_string(second)));
  EXPECT_TRUE(Accepts(second));
  EXPECT_FALSE(Accepts(first));
  EXPECT_TRUE(FErrors.empty());
  // A plain start opens no page; only the browser button does.
  EXPECT_TRUE(FOpened.empty());
}

TEST_F(WindowControllerTest, RefusedPortTextsLeaveTheListenerInactive) {
  // Two kinds of refusal with different messages: text that does not parse as an integer, and an
  // integer outside 1 to 65535. A leading $ marks hexadecimal, so "$10000" parses to 65536 and is
  // reported in decimal. "99999999999" is beyond a 32-bit integer and is therefore reported as no
  // integer, not as out of range. A trailing blank is refused, while a leading one is accepted, as
  // the browser test shows.
  const struct {
    std::string PortText, Message;
  } cases[] = {
      {"abc", "'abc' is not a valid integer value."},
      {"", "'' is not a valid integer value."},
      {"8080 ", "'8080 ' is not a valid integer value."},
      {"99999999999", "'99999999999' is not a valid integer value."},
      {"0", "Port 0 is out of range. Use a port from 1 to 65535."},
      {"-1", "Port -1 is out of range. Use a port from 1 to 65535."},
      {"65536", "Port 65536 is out of range. Use a port from 1 to 65535."},
      {"$10000", "Port 65536 is out of range. Use a port from 1 to 65535."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.PortText + "'");
    // All cases share one controller, so the list is emptied to make the count below belong to
    // this case alone.
    FErrors.clear();
    EXPECT_FALSE(FController.ButtonStartClick(c.PortText));
    // Fatal on purpose: the next lines read FErrors[0], which must exist.
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0].Caption, "Corvalis-ws");
    EXPECT_EQ(FErrors[0].Text, c.Message);
    EXPECT_FALSE(FServer.Active());
    EXPECT_EQ(FServer.BindingCount(), 0u);
    EXPECT_EQ(FController.ApplicationEvents1Idle(), kInactive);
  }
}

TEST_F(WindowControllerTest, PortTakenByAnotherProgram) {
  {
    // The holder occupies its port only within this block. The start after it uses the same
    // controller and shows that a failed bind does not block a later one.
    window_test::PortHolder holder;
    EXPECT_FALSE(FController.ButtonStartClick(std::to_string(holder.Port())));
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0].Caption, "Corvalis-ws");
    EXPECT_EQ(FErrors[0].Text, "Could not bind socket. Address and port are already in use.");
    EXPECT_FALSE(FServer.Active());
    EXPECT_EQ(FServer.BindingCount(), 0u);
  }
  const auto port = FreePort();
  EXPECT_TRUE(FController.ButtonStartClick(std::to_string(port)));
  EXPECT_TRUE(Accepts(port));
}

// HTTPS listens beside HTTP throughout; the page opens over HTTP at the port text as typed,
// and over HTTPS at the listener's HTTPS port only when HTTP is off.
TEST_F(WindowControllerTest, OpenBrowserStartsFirstAndUsesThePortTextAsTypedOrHttpsWhenOnly) {
  corvalis::testing::TempFolder folder;
  const auto certificate = folder.Path() / "cert.pem", key = folder.Path() / "key.pem";
  // The files must exist before the TLS context below is built from their paths.
  http::WriteSelfSignedCertificate(certificate, key);
  const auto httpsPort = FreePort();
  // Set once, while the listener is inactive. The setting has to survive every stop and start in
  // the loop, which the check on httpsPort confirms for each case.
  FServer.SetHttps(std::make_shared<http::TTlsContext>(certificate, key), httpsPort);
  const auto port = FreePort();
  char hex[16];
  // Port 8080, for example, gives "$1F90". A port has at most four hexadecimal digits, so the text
  // fits the buffer with room to spare.
  std::snprintf(hex, sizeof hex, "$%X", port);
  const std::string decimal = std::to_string(port);
  const std::string https = "https://localhost:" + std::to_string(httpsPort);
  // The start uses the number, but the HTTP address repeats the text character for character,
  // including a leading blank, plus sign or $. With HTTP off, the text does not appear in the
  // address at all.
  const struct {
    std::string PortText;
    bool HttpEnabled;
    std::string Url;
  } cases[] = {
      {decimal, true, "http://localhost:" + decimal},
      {" " + decimal, true, "http://localhost: " + decimal},
      {"+" + decimal, true, "http://localhost:+" + decimal},
      {hex, true, std::string("http://localhost:") + hex},
      {decimal, false, https},
      {hex, false, https},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.PortText + "'" + (c.HttpEnabled ? "" : ", HTTPS only"));
    // Changed only between runs: the stop at the end of each round leaves the listener inactive
    // here.
    FServer.SetHttpEnabled(c.HttpEnabled);
    FOpened.clear();
    ASSERT_TRUE(FController.ButtonOpenBrowserClick(c.PortText));
    EXPECT_TRUE(Accepts(httpsPort));
    EXPECT_EQ(Accepts(port), c.HttpEnabled);
    EXPECT_EQ(FOpened, std::vector<std::string>{c.Url});
    // While active it only opens the page again.
    ASSERT_TRUE(FController.ButtonOpenBrowserClick(c.PortText));
    EXPECT_EQ(FOpened, (std::vector<std::string>{c.Url, c.Url}));
    // Every spelling yields the same number, and it is stored even when HTTP is off and nothing
    // listens on it.
    EXPECT_EQ(FServer.DefaultPort(), port);
    ASSERT_TRUE(FController.ButtonStopClick());
  }
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(WindowControllerTest, FailedStartOpensNoBrowser) {
  window_test::PortHolder holder;
  // Four ways to fail: a trailing blank after a usable port, text that is no number, a number out
  // of range, and a port already held. The holder has to live until the loop is over for the last
  // one.
  const std::string texts[] = {std::to_string(FreePort()) + " ", "abc", "0", std::to_string(holder.Port())};
  for (const auto& text : texts) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_FALSE(FController.ButtonOpenBrowserClick(text));
    EXPECT_FALSE(FServer.Active());
  }
  EXPECT_TRUE(FOpened.empty());
  // The list is not cleared between cases, so this expects exactly one box for each failed click.
  EXPECT_EQ(FErrors.size(), std::size(texts));
}

// The window drives the application itself: its Stop ends every session of the application's
// server container, also while the listener is inactive.
TEST(WindowControllerApplication, StopEndsEverySession) {
  corvalis::testing::TempFolder folder;
  const auto database = folder.Write("corvalis.db", "");
  host::TConfiguration configuration;
  configuration.Database = {{"DriverID", "SQLite"}, {"Database", database.string()}};
  host::TApplication application(std::move(configuration), folder.Path());
  // A reference into the application, so the counts below show what Stop did to its own container
  // and not to a copy.
  auto& sessions = application.ServerContainer().SessionManager;
  TWindowController controller(
      application, [](const std::string&) {}, [](const std::string&, const std::string&) {}, "Corvalis-ws");

  // Sessions are added directly, so no request has to be served to have something for Stop to end.
  for (const char* user : {"a", "b"}) sessions.Add(sessions.CreateSession(user));
  ASSERT_EQ(sessions.Count(), 2u);
  ASSERT_TRUE(controller.ButtonStartClick(std::to_string(FreePort())));
  ASSERT_TRUE(controller.ButtonStopClick());
  EXPECT_EQ(sessions.Count(), 0u);

  // The listener is already inactive now. A Stop that returned early for that reason would leave
  // this session behind and fail the count.
  sessions.Add(sessions.CreateSession("c"));
  ASSERT_TRUE(controller.ButtonStopClick());
  EXPECT_EQ(sessions.Count(), 0u);
}

// With [HTTP] Enabled = false the page opens at the configuration's HTTPS port.
TEST(WindowControllerApplication, OpenBrowserOpensTheConfiguredHttpsPortWhenHttpIsOff) {
  corvalis::testing::TempFolder folder;
  host::THttpsSettings https{.Port = FreePort(),
                             .Certificate = folder.Path() / "cert.pem",
                             .PrivateKey = folder.Path() / "key.pem",
                             .StrictTransportSecurity = {}};
  http::WriteSelfSignedCertificate(https.Certificate, https.PrivateKey);
  host::TConfiguration configuration;
  configuration.Database = {{"DriverID", "SQLite"}, {"Database", folder.Write("corvalis.db", "").string()}};
  // https is copied into the configuration, so its port can still be read below after the
  // configuration has been moved away.
  configuration.Http = {.HttpEnabled = false, .ListenAddresses = {}, .Https = https};
  host::TApplication application(std::move(configuration), folder.Path());
  std::vector<std::string> opened;
  TWindowController controller(
      application, [&](const std::string& url) { opened.push_back(url); },
      [](const std::string&, const std::string&) {}, "Corvalis-ws");

  // The port text is valid but differs from the HTTPS port, so the check shows which of the two
  // the address is built from.
  ASSERT_TRUE(controller.ButtonOpenBrowserClick(std::to_string(FreePort())));
  EXPECT_EQ(opened, std::vector<std::string>{"https://localhost:" + std::to_string(https.Port)});
  EXPECT_TRUE(Accepts(https.Port));
  ASSERT_TRUE(controller.ButtonStopClick());
}

// A request that is being dispatched when Stop is pressed runs to its end before Stop returns.
TEST(WindowControllerStop, LetsARunningRequestFinish) {
  // Guards the three flags, which are shared by the request's thread, the releaser and the test
  // itself.
  std::mutex lock;
  std::condition_variable changed;
  bool arrived = false, released = false, finished = false;
  class HoldingModule : public http::TWebModule {
  public:
    explicit HoldingModule(const std::function<void()>& hold) {
      FActions = {
          {"HoldAction", "/hold", true, true, [hold](const http::TWebRequest&, http::TWebResponse&) { hold(); }}};
    }
  };
  // Runs inside the request handler. It reports its arrival, then blocks until released is set;
  // the wait gives up the lock meanwhile, so the other threads can reach the flags. finished is
  // set last, so it is true only once the handler is past the wait.
  const std::function<void()> hold = [&] {
    std::unique_lock guard(lock);
    arrived = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    finished = true;
  };
  http::TWebModulePool pool{[&] { return std::make_unique<HoldingModule>(hold); }};
  http::THttpListener server{pool};
  window_test::ListenerControl service{server};
  std::vector<std::string> errors;
  TWindowController controller(
      service, [](const std::string&) {}, [&](const std::string&, const std::string& text) { errors.push_back(text); },
      "Corvalis-ws");
  const auto port = FreePort();
  ASSERT_TRUE(controller.ButtonStartClick(std::to_string(port)));

  // Needs its own thread, because the request stays unanswered until it is released, and this
  // thread still has to press Stop.
  std::thread client(
      [port] { window_test::SendAndWaitForClose(port, "GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
  {
    std::unique_lock guard(lock);
    // Stop must not be pressed before the handler is running, or there would be no request in
    // progress for it to wait for.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return arrived; }));
  }
  // Let the request go only once Stop has closed the listening sockets.
  std::thread releaser([&] {
    // The deadline bounds the polling. Once it passes, the request is released anyway, so the
    // handler cannot hold up Stop for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Accepts(port) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  });
  // The releaser has to be running already, since this call blocks until the request has ended.
  EXPECT_TRUE(controller.ButtonStopClick());
  {
    // Checked before the joins: waiting for the client first would give the request time to finish
    // and hide a Stop that returned too early.
    std::lock_guard guard(lock);
    EXPECT_TRUE(finished) << "Stop returned while the request was still running";
  }
  releaser.join();
  client.join();
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace corvalis::host
