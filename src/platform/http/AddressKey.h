#pragma once
// The unit in which a source address is counted against a ceiling or a budget.
#include <string>
#include <string_view>

namespace corvalis::http {

// IPv4 addresses (also when mapped into IPv6) count one by one; an IPv6 client usually holds
// a whole /64, so that prefix is the unit. Text that is no address stays as it is.
std::string AddressKey(std::string_view remoteAddr);

}  // namespace corvalis::http
