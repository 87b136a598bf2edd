/*
 * Parses the address text and picks the key's form by the kind of address.
 */
#include "platform/http/AddressKey.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace corvalis::http {

std::string AddressKey(std::string_view remoteAddr) {
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  const auto address = ip::make_address(remoteAddr, ec);
  if (ec) return std::string(remoteAddr);
  // Must come before the IPv6 case: mapped addresses begin with eight zero bytes, so there all
  // IPv4 clients would share one key.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_string();
  if (address.is_v6()) {
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + "/64";
  }
  return address.to_string();
}

}  // namespace corvalis::http
