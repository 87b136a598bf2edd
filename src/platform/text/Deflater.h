#pragma once
// One streaming deflate (zlib) for input that comes in pieces: the storage streams' zlib form
// and the gzip of replies sent in parts. Put each piece of input in order, then Finish; the
// output is handed out in pieces of at most kDeflatedPieceSize as it is made. zlib's output
// does not depend on how the input is cut, so the pieces handed out are, joined, what one
// call over the whole input would give with the same level and wrapper.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace corvalis::text {

inline constexpr std::size_t kDeflatedPieceSize = 64 * 1024;

enum class TDeflateWrapper {
  Zlib,  // RFC 1950 (window bits 15), as compress2 writes it
  Gzip,  // RFC 1952, one member
};

class TDeflater {
public:
  using TPieces = std::function<void(std::string_view)>;

  // `level`: zlib's, 0 to 9 or -1 for its default (6). Memory level 8, the default strategy.
  TDeflater(int level, TDeflateWrapper wrapper);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  void Put(std::string_view bytes, const TPieces& piece);
  // The rest of the output and the wrapper's trailer; nothing may be put afterwards.
  void Finish(const TPieces& piece);

private:
  void Run(int flush, const TPieces& piece);
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace corvalis::text
