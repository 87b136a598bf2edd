#pragma once
// Why a request was refused by a limit rather than answered: carried by the reply
// (TWebResponse::Refusal) to the reply observer (TRequestRecord::Refusal), so that refusals are
// counted by reason. None for every reply that is an answer, whatever its status.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvalis::http {

enum class TRefusal : std::uint8_t {
  None,
  Connections,         // past the ceiling of open connections
  AddressConnections,  // past the ceiling of one address's connections
  AddressRequests,     // past the ceiling of one address's requests in flight
  AddressApart,        // the lane apart's queue is full
  HeaderSize,          // request header fields too large (431)
  BodySize,            // request body too large (413)
  BodyRate,            // request body sent too slowly (408)
  BodyMemory,          // the process-wide budget of bodies held is spent
  Modules,             // every web module is in use
  PasswordAddress,     // the address's failure budget is spent
  PasswordUser,        // the user name's failure budget at that address is spent
  PasswordAccount,     // the account's turns are taken
  PasswordChecks,      // too many password checks waiting
};

inline constexpr std::size_t kRefusalCount = static_cast<std::size_t>(TRefusal::PasswordChecks) + 1;

// The reason as a metric label value ("" for None).
constexpr std::string_view RefusalName(TRefusal refusal) {
  constexpr std::string_view kNames[kRefusalCount] = {"",
                                                      "connections",
                                                      "address_connections",
                                                      "address_requests",
                                                      "address_apart",
                                                      "header_size",
                                                      "body_size",
                                                      "body_rate",
                                                      "body_memory",
                                                      "modules",
                                                      "password_address",
                                                      "password_user",
                                                      "password_account",
                                                      "password_checks"};
  return kNames[static_cast<std::size_t>(refusal)];
}

}  // namespace corvalis::http
