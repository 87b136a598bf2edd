#pragma once
// Account passwords held as PBKDF2-HMAC-SHA256 hashes in one text form:
//   "pbkdf2-sha256$<iterations>$<salt, Base64>$<derived key, Base64>"
// (standard Base64 with padding, 32-byte key). The clear text is never stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::rpc {

inline constexpr std::uint32_t kDefaultPbkdf2Iterations = 600000;
inline constexpr std::uint32_t kMaxPbkdf2Iterations = 10000000;  // refuse absurd settings
inline constexpr std::size_t kPbkdf2KeyLength = 32;
inline constexpr std::size_t kPbkdf2SaltLength = 16;

struct TPasswordHash {
  std::uint32_t Iterations = 0;
  std::vector<unsigned char> Salt;
  std::vector<unsigned char> Key;
};

// Parses the text form; nullopt when it is not exactly such a hash.
std::optional<TPasswordHash> ParsePasswordHash(std::string_view text);

// A new hash of the password with a random salt, in the text form.
std::string HashPassword(std::string_view password, std::uint32_t iterations = kDefaultPbkdf2Iterations);

// Derives the key from the password and compares it in constant time.
bool VerifyPassword(std::string_view password, const TPasswordHash& hash);

}  // namespace corvalis::rpc
