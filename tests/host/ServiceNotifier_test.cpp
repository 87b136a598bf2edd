/*
 * Checks the messages sent to the socket named by NOTIFY_SOCKET, by receiving them on a real
 * socket of the test's own. The notifier is built from the environment or straight from a name,
 * and a name it cannot use leaves it disabled.
 */
#include "host/ServiceNotifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/NotifySocket.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

TEST(ServiceNotifier, SpeaksToPathAndAbstractSockets) {
  corvalis::testing::TempFolder folder;
  for (const std::string& name :
       {(folder.Path() / "notify").string(), "@corvalis-notify-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    // Must exist before the notifier sends, or there would be nobody to receive.
    corvalis::testing::TNotifySocket socket(name);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    const auto notifier = TServiceNotifier::FromEnvironment();
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);  // no child takes it over
    ASSERT_TRUE(notifier.Enabled());
    notifier.Ready("serving");
    EXPECT_EQ(socket.Receive(), "READY=1\nSTATUS=serving");
    notifier.Reloading();
    const auto reloading = socket.Receive();
    EXPECT_TRUE(reloading.starts_with("RELOADING=1\nMONOTONIC_USEC=")) << reloading;
    // "RELOADING=1" and its line break take 12 characters, so the search from 12 finds the second
    // "=", the one before the time.
    EXPECT_GT(std::stoll(reloading.substr(reloading.find('=', 12) + 1)), 0);
    notifier.Stopping();
    EXPECT_EQ(socket.Receive(), "STOPPING=1");
  }
}

TEST(ServiceNotifier, WithoutASocketNothingIsSent) {
  for (const char* name : {"", "relative", "@", "vsock:2:1"}) {
    EXPECT_FALSE(TServiceNotifier(name).Enabled()) << name;
    TServiceNotifier(name).Ready("serving");  // no failure either
  }
}

}  // namespace
}  // namespace corvalis::host
