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

}  // namespace
}  // namespace corvalis::http
