#include "platform/http/LocalCaller.h"

#include <utility>

#include <gtest/gtest.h>

namespace corvalis::http {
namespace {

TEST(IsLocalCaller, OnlyTheThreeLoopbackTexts) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},     {"::1", true},    {"0:0:0:0:0:0:0:1", true},
      {"127.0.0.2", false},    {"127.1", false}, {"::ffff:127.0.0.1", false},
      {"192.168.0.10", false}, {"", false},      {"localhost", false},
  };
  for (const auto& [address, local] : cases) EXPECT_EQ(IsLocalCaller(address), local) << address;
}

// An empty ForwardedBy leaves the decision to RemoteAddr. Otherwise both must be loopback; the
// last two rows have one local side each and fail.
TEST(IsLocalCaller, AForwardedClientOnlyThroughALocalProxy) {
  const struct {
    const char* Client;
    const char* ForwardedBy;
    bool Local;
  } cases[] = {
      {"127.0.0.1", "", true},
      {"127.0.0.1", "::1", true},
      {"127.0.0.1", "192.0.2.5", false},  // a proxy elsewhere may write any address
      {"192.0.2.9", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    TWebRequest request;
    request.RemoteAddr = c.Client;
    request.ForwardedBy = c.ForwardedBy;
    EXPECT_EQ(IsLocalCaller(request), c.Local) << c.Client << " by " << c.ForwardedBy;
  }
}

}  // namespace
}  // namespace corvalis::http
