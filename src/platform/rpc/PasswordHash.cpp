/*
 * Turns a password into one line of text that carries all that is needed to check it later, and
 * checks it. HashPassword writes the scheme, iteration count, salt and key; ParsePasswordHash
 * reads them back, and VerifyPassword derives a second key from the stored salt and count. Both
 * derivations go through Derive, and no state is kept between calls.
 */
#include "platform/rpc/PasswordHash.h"

#include "platform/rpc/RandomBytes.h"
#include "platform/text/Base64.h"

#include <charconv>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvalis::rpc {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";

std::vector<unsigned char> Derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  std::uint32_t iterations, std::size_t length) {
  std::vector<unsigned char> key(length);
  // Any result but 1 throws, so the zero-filled buffer is never returned as a key.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return key;
}

}  // namespace

std::optional<TPasswordHash> ParsePasswordHash(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dollar = text.find('$', start);
    // Without another '$' the count is huge and substr stops at the end of the text; empty fields
    // are kept, so "a$$b" gives three parts.
    parts.push_back(text.substr(start, dollar - start));
    if (dollar == std::string_view::npos) break;
    start = dollar + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
  TPasswordHash hash;
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), hash.Iterations);
  // The number must fill its field: "600000x" leaves end short, and a value past 32 bits sets ec.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || hash.Iterations == 0 ||
      hash.Iterations > kMaxPbkdf2Iterations)
    return std::nullopt;
  auto salt = text::DecodeBase64(parts[2]);
  auto key = text::DecodeBase64(parts[3]);
  if (!salt || salt->empty() || !key || key->size() != kPbkdf2KeyLength) return std::nullopt;
  hash.Salt = std::move(*salt);
  hash.Key = std::move(*key);
  return hash;
}

std::string HashPassword(std::string_view password, std::uint32_t iterations) {
  const auto salt = RandomBytes(kPbkdf2SaltLength);
  const auto key = Derive(password, salt, iterations, kPbkdf2KeyLength);
  // Base64 has no '$', so the text splits back into exactly four parts.
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + text::EncodeBase64(salt.data(), salt.size()) +
         "$" + text::EncodeBase64(key.data(), key.size());
}

bool VerifyPassword(std::string_view password, const TPasswordHash& hash) {
  // Deriving as many bytes as the stored key holds keeps the comparison within both buffers.
  const auto key = Derive(password, hash.Salt, hash.Iterations, hash.Key.size());
  return CRYPTO_memcmp(key.data(), hash.Key.data(), key.size()) == 0;
}

}  // namespace corvalis::rpc
