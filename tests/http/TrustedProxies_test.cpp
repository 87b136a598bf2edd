/*
 * Checks how the client of a forwarded request is worked out from a list of addresses and CIDR
 * ranges. The peer is looked up in the list first, and the forwarded text counts only when the
 * peer is in it. That text is then read from its right end, past the entries that are in the list
 * too. A list is complete once constructed: a bad entry makes the constructor throw.
 */
#include "platform/http/TrustedProxies.h"

#include <gtest/gtest.h>

namespace corvalis::http {
namespace {

TEST(TrustedProxies, TheClientIsTheLastForwardedEntryNotTrusted) {
  const TTrustedProxies trusted({"127.0.0.1", "10.0.0.0/8", "fd00::/8"});
  const struct {
    const char* Peer;
    const char* ForwardedFor;
    std::optional<std::string> Client;
  } cases[] = {
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"127.0.0.1", "127.0.0.1, 203.0.113.7", "203.0.113.7"},               // what the caller wrote is left of it
      {"127.0.0.1", "198.51.100.1, 203.0.113.7, 10.1.2.3", "203.0.113.7"},  // a second proxy of ours
      {"127.0.0.1", "203.0.113.7:5123", "203.0.113.7"},
      {"127.0.0.1", "[2001:db8::1]:443", "2001:db8::1"},
      {"127.0.0.1", "2001:db8::1", "2001:db8::1"},
      {"127.0.0.1", "::ffff:203.0.113.7", "203.0.113.7"},
      {"127.0.0.1", "", "127.0.0.1"},                    // from the proxy's machine itself
      {"127.0.0.1", "10.0.0.9, 127.0.0.1", "10.0.0.9"},  // every hop ours: the first one
      {"127.0.0.1", " , 203.0.113.7 ,", "203.0.113.7"},
      {"fd12::5", "203.0.113.7", "203.0.113.7"},
      {"127.0.0.1", "unknown", std::nullopt},
      {"127.0.0.1", "203.0.113.7, x", std::nullopt},
      {"127.0.0.1", "garbage, 203.0.113.7", "203.0.113.7"},  // never looked at
      {"127.0.0.1", "[2001:db8::1", std::nullopt},
      {"127.0.0.1", "203.0.113.7:80:80", std::nullopt},
      {"127.0.0.2", "203.0.113.7", "127.0.0.2"},  // an untrusted peer is the client
      {"192.0.2.1", "10.0.0.1", "192.0.2.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trusted.ClientAddress(c.Peer, c.ForwardedFor), c.Client) << c.Peer << " " << c.ForwardedFor;
}

TEST(TrustedProxies, WithoutAListNobodyIsTrusted) {
  const TTrustedProxies none;
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.ClientAddress("127.0.0.1", "203.0.113.7"), "127.0.0.1");
}

TEST(TrustedProxies, RangesMatchByPrefixAndBadEntriesAreNamed) {
  const TTrustedProxies trusted({"192.168.4.0/22", "2001:db8:a::/48", "0.0.0.0/0"});
  EXPECT_TRUE(trusted.Contains("192.168.7.255"));
  EXPECT_TRUE(trusted.Contains("2001:db8:a:ffff::1"));
  EXPECT_FALSE(trusted.Contains("2001:db8:b::1"));
  EXPECT_TRUE(trusted.Contains("8.8.8.8"));  // /0: every IPv4 address
  EXPECT_FALSE(trusted.Contains("not an address"));
  const TTrustedProxies narrow({"192.168.4.0/23"});
  EXPECT_FALSE(narrow.Contains("192.168.6.1"));
  // 33 and 129 are one more than the bits of an IPv4 and an IPv6 address.
  for (const char* bad : {"nginx", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "", "10.0.0.1:80"}) {
    try {
      TTrustedProxies list({bad});
      ADD_FAILURE() << bad << ": accepted";
    } catch (const ETrustedProxyError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvalis::http
