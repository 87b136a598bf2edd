/*
 * Makes session ids as upper-case hexadecimal text, two digits per random byte, and accepts only
 * that form back.
 */
#include "platform/rpc/SessionId.h"

#include "platform/rpc/RandomBytes.h"

namespace corvalis::rpc {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

TSessionId TSessionId::Random() {
  const auto bytes = RandomBytes(kSessionIdBytes);
  TSessionId id;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: byte 0xA7 becomes "A7".
    id.FText[2 * i] = kHexDigits[bytes[i] >> 4];
    id.FText[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return id;
}

std::optional<TSessionId> TSessionId::Parse(std::string_view text) {
  // Lower-case digits are refused, so an id has one spelling.
  if (text.size() != kLength || text.find_first_not_of(kHexDigits) != std::string_view::npos) return std::nullopt;
  TSessionId id;
  text.copy(id.FText.data(), kLength);
  return id;
}

}  // namespace corvalis::rpc
