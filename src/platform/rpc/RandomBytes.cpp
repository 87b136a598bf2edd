/*
 * Fills a buffer of the asked size from OpenSSL's generator and throws rather than return unfilled
 * bytes.
 */
#include "platform/rpc/RandomBytes.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace corvalis::rpc {

std::vector<unsigned char> RandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("random source failed");
  return bytes;
}

}  // namespace corvalis::rpc
