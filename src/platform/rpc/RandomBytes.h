#pragma once
// Bytes from a cryptographically strong source (session ids, salts, generated passwords).
#include <cstddef>
#include <vector>

namespace corvalis::rpc {

// Throws std::runtime_error when the source fails.
std::vector<unsigned char> RandomBytes(std::size_t count);

}  // namespace corvalis::rpc
