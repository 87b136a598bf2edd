#pragma once
// TSessionId: the id that names a session, kSessionIdBytes random bytes as upper-case hex. Ids
// are made (Random) and checked (Parse) here alone: any other text names no session, and is
// not worth a lookup.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvalis::rpc {

inline constexpr std::size_t kSessionIdBytes = 16;  // 128 random bits

class TSessionId {
public:
  static constexpr std::size_t kLength = kSessionIdBytes * 2;

  // A fresh id from the strong random source (RandomBytes.h; throws when it fails).
  static TSessionId Random();
  // The id `text` is, when it is one Random can make; nothing otherwise.
  static std::optional<TSessionId> Parse(std::string_view text);

  std::string_view Text() const { return {FText.data(), FText.size()}; }
  operator std::string_view() const { return Text(); }
  friend bool operator==(const TSessionId&, const TSessionId&) = default;

private:
  TSessionId() = default;
  std::array<char, kLength> FText{};
};

}  // namespace corvalis::rpc
