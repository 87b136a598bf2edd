#include "platform/rpc/PasswordHash.h"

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
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return key;
}

}  // namespace

std::string EncodeBase64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (char c : text.substr(0, text.size() - padding)) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '/') return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written) - padding);  // EVP_DecodeBlock counts padding as zero bytes
  return out;
}

std::vector<unsigned char> RandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("random source failed");
  return bytes;
}

std::optional<PasswordHash> ParsePasswordHash(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dollar = text.find('$', start);
    parts.push_back(text.substr(start, dollar - start));
    if (dollar == std::string_view::npos) break;
    start = dollar + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
  PasswordHash hash;
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), hash.Iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || hash.Iterations == 0 ||
      hash.Iterations > kMaxPbkdf2Iterations)
    return std::nullopt;
  auto salt = DecodeBase64(parts[2]);
  auto key = DecodeBase64(parts[3]);
  if (!salt || salt->empty() || !key || key->size() != kPbkdf2KeyLength) return std::nullopt;
  hash.Salt = std::move(*salt);
  hash.Key = std::move(*key);
  return hash;
}

std::string HashPassword(std::string_view password, std::uint32_t iterations) {
  const auto salt = RandomBytes(kPbkdf2SaltLength);
  const auto key = Derive(password, salt, iterations, kPbkdf2KeyLength);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + EncodeBase64(salt.data(), salt.size()) +
         "$" + EncodeBase64(key.data(), key.size());
}

bool VerifyPassword(std::string_view password, const PasswordHash& hash) {
  const auto key = Derive(password, hash.Salt, hash.Iterations, hash.Key.size());
  return CRYPTO_memcmp(key.data(), hash.Key.data(), key.size()) == 0;
}

}  // namespace corvalis::rpc
