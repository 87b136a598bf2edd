#pragma once
// TTrustedProxies: the peers (addresses and CIDR ranges) whose "X-Forwarded-For" is believed.
// Behind such a proxy the client is the last entry of that list that is not itself a trusted
// proxy: each proxy appends the address it was reached from, so the entries to the right of
// it were written by proxies we trust and those to the left by whoever sent the request, who
// may write anything there. A peer outside the list is the client whatever it sends.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace corvalis::http {

class ETrustedProxyError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

class TTrustedProxies {
public:
  TTrustedProxies() = default;
  // Each entry an address ("10.0.0.5", "::1") or a range ("10.0.0.0/8", "fd00::/8"); an entry
  // that is neither throws ETrustedProxyError naming it.
  explicit TTrustedProxies(const std::vector<std::string>& entries);

  bool Empty() const { return FRanges.empty(); }
  // The entries as given.
  const std::vector<std::string>& Entries() const { return FEntries; }
  // True when the address (the listener's text form; IPv4 mapped into IPv6 counts as IPv4) is
  // in one of the ranges.
  bool Contains(std::string_view address) const;

  // The client's address for a request that arrived from `peer` with `forwardedFor` (every
  // "X-Forwarded-For" line joined with ", "; empty when none). The peer itself when it is not
  // trusted or the list is empty or absent; else the last entry not trusted, or the first
  // entry when all are (a caller on a proxy's own machine). None when that entry is no address:
  // a trusted proxy wrote something we cannot key on.
  std::optional<std::string> ClientAddress(const std::string& peer, std::string_view forwardedFor) const;

  bool operator==(const TTrustedProxies&) const = default;  // the same ranges in the same order

private:
  struct TRange {
    boost::asio::ip::address_v6 Network;  // IPv4 as mapped into IPv6
    unsigned Prefix;                      // of the 128 bits
    bool operator==(const TRange&) const = default;
  };
  bool Contains(const boost::asio::ip::address& address) const;

  std::vector<TRange> FRanges;
  std::vector<std::string> FEntries;
};

// One "X-Forwarded-For" entry as an address: "192.0.2.1", "2001:db8::1", also with a port
// ("192.0.2.1:5000", "[2001:db8::1]:5000"); none when it is not one.
std::optional<boost::asio::ip::address> ForwardedAddress(std::string_view entry);

}  // namespace corvalis::http
