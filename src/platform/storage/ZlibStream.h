#pragma once
// zlib (RFC 1950 wrapper, window bits 15, memory level 8) for the streams in the dataset and
// delta lists.
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/Deflater.h"

namespace corvalis::db {

class EZlibError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The largest stream a list entry may inflate to; a larger one is refused before it is
// inflated any further, so a small forged entry cannot take the server's memory.
inline constexpr std::size_t kMaxInflatedStreamSize = 64u << 20;

// At the default compression level, as the desktop platform compresses.
std::string Deflate(std::string_view bytes);

// Deflate's bytes handed out in pieces of at most text::kDeflatedPieceSize as they are made,
// instead of one string.
void DeflateTo(std::string_view bytes, const std::function<void(std::string_view)>& piece);

// The same for input that comes in pieces (Deflater.h): together the pieces handed out are
// Deflate's bytes for all the input joined.
class TDeflater : public text::TDeflater {
public:
  TDeflater();
};

// Raises EZlibError for damaged data, data missing its end, data after the end, or output
// beyond maxSize.
std::string Inflate(std::string_view compressed, std::size_t maxSize = kMaxInflatedStreamSize);

// The same for compressed bytes that come in pieces: Put each piece in order, then Finish.
// Raises what Inflate raises over the pieces joined, as soon as the piece that shows it is put
// ("data missing its end" at Finish). `compressedSize` (if known) sizes the first output step.
class TInflater {
public:
  explicit TInflater(std::size_t maxSize = kMaxInflatedStreamSize, std::size_t compressedSize = 0);
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  void Put(std::string_view compressed);
  std::string Finish();

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace corvalis::db
