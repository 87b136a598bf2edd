/*
 * Works out which client a request comes from when it may have passed through known proxies.
 * Configured entries become IPv6 networks once, in the constructor; lookups only read them. IPv4
 * addresses are compared in their IPv6-mapped form, so one prefix comparison serves both families.
 * The client search walks the forwarded list from its right end and stops at the first address
 * outside the ranges.
 */
#include "platform/http/TrustedProxies.h"

#include <charconv>

#include "platform/text/AsciiText.h"

namespace corvalis::http {
namespace ip = boost::asio::ip;

namespace {

ip::address_v6 AsV6(const ip::address& address) {
  return address.is_v4() ? ip::make_address_v6(ip::v4_mapped, address.to_v4()) : address.to_v6();
}

// IPv4 mapped into IPv6 is the IPv4 address: one client, one text, one key.
ip::address Plain(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::optional<ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code ec;
  const auto address = ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return Plain(address);
}

// Compares byte by byte, counting `prefix` down by 8. For 108 bits, 13 bytes are compared whole
// and the 14th under the mask 0xF0. A prefix of 0 compares nothing and matches any address.
bool SamePrefix(const ip::address_v6& a, const ip::address_v6& b, unsigned prefix) {
  const auto x = a.to_bytes();
  const auto y = b.to_bytes();
  for (unsigned i = 0; i < 16 && prefix > 0; ++i, prefix = prefix >= 8 ? prefix - 8 : 0) {
    const unsigned bits = prefix >= 8 ? 8 : prefix;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
    if ((x[i] & mask) != (y[i] & mask)) return false;
  }
  return true;
}

}  // namespace

// Reads one list entry, with or without a port, and drops the port. Empty or malformed text gives
// no address.
std::optional<ip::address> ForwardedAddress(std::string_view entry) {
  entry = text::Trim(entry);
  if (entry.size() > 64) return std::nullopt;  // no address with a port is longer
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = entry.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    auto address = ParseAddress(entry.substr(1, close - 1));
    // Mapped addresses have already become IPv4 in ParseAddress, so a bracketed one is refused
    // here as well.
    if (!address || !address->is_v6()) return std::nullopt;
    return address;
  }
  // One colon: IPv4 with a port. More: IPv6 without brackets, which takes no port.
  if (const auto colon = entry.find(':');
      colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    auto address = ParseAddress(entry.substr(0, colon));
    if (!address || !address->is_v4()) return std::nullopt;
    return address;
  }
  return ParseAddress(entry);
}

TTrustedProxies::TTrustedProxies(const std::vector<std::string>& entries) : FEntries(entries) {
  for (const auto& entry : entries) {
    const std::string_view text = entry;
    const auto slash = text.find('/');
    const auto address = ParseAddress(text.substr(0, slash));
    if (!address) throw ETrustedProxyError("\"" + entry + "\" is not an address or a CIDR range");
    const unsigned width = address->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
      const auto bits = text.substr(slash + 1);
      const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      // The end check refuses trailing text such as "8x", which from_chars alone would accept as
      // 8.
      if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() || prefix > width)
        throw ETrustedProxyError("\"" + entry + "\" has no prefix length from 0 to " + std::to_string(width));
    }
    // The mapped form puts 96 fixed bits before an IPv4 address, so an IPv4 /12 is stored as 108
    // and an IPv4 /0 as 96, which still matches IPv4 only. IPv6 prefixes stay as they are.
    FRanges.push_back({AsV6(*address), prefix + (128 - width)});
  }
}

bool TTrustedProxies::Contains(const ip::address& address) const {
  const auto v6 = AsV6(address);
  for (const auto& range : FRanges)
    if (SamePrefix(v6, range.Network, range.Prefix)) return true;
  return false;
}

bool TTrustedProxies::Contains(std::string_view address) const {
  if (FRanges.empty()) return false;
  const auto parsed = ParseAddress(address);
  return parsed && Contains(*parsed);
}

// Gives the peer itself when it is no listed proxy, ignoring the header. Otherwise, with entries
// A, B, C of which only C is in a range, the loop passes C, returns B and never reads A. An
// unreadable entry reached on the way gives no result, since the hops beyond it cannot be
// followed.
std::optional<std::string> TTrustedProxies::ClientAddress(const std::string& peer,
                                                          std::string_view forwardedFor) const {
  if (!Contains(peer)) return peer;
  // From the right: each entry was appended by the hop before it, the last by our peer.
  std::optional<ip::address> first;
  bool any = false;
  while (true) {
    const auto comma = forwardedFor.rfind(',');
    const auto entry = text::Trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    if (!entry.empty()) {
      any = true;
      const auto address = ForwardedAddress(entry);
      if (!address) return std::nullopt;
      if (!Contains(*address)) return address->to_string();
      // Overwritten at each listed proxy, so it ends as the leftmost entry.
      first = address;
    }
    if (comma == std::string_view::npos) break;
    forwardedFor = forwardedFor.substr(0, comma);
  }
  // No entry: the request comes from the proxy's machine itself.
  if (!any) return peer;
  // Every entry was a listed proxy, so the leftmost is the client. `first` is set here: each
  // non-empty entry either returned from the loop or was stored.
  return first->to_string();
}

}  // namespace corvalis::http
