#include "platform/text/Deflater.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace corvalis::text {

struct TDeflater::TState {
  z_stream Stream{};
  char Out[kDeflatedPieceSize];
};

TDeflater::TDeflater(int level, TDeflateWrapper wrapper) : FState(std::make_unique<TState>()) {
  // Window bits 15 and memory level 8 are what compress2 and deflateInit set up.
  const int windowBits = wrapper == TDeflateWrapper::Gzip ? 15 + 16 : 15;
  if (deflateInit2(&FState->Stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  FState->Stream.next_out = reinterpret_cast<Bytef*>(FState->Out);
  FState->Stream.avail_out = sizeof FState->Out;
}

TDeflater::~TDeflater() { deflateEnd(&FState->Stream); }

// Deflates what is left of the input (with Z_NO_FLUSH: until all of it is taken in; with
// Z_FINISH: until the end is written), handing out the output buffer whenever it is full.
void TDeflater::Run(int flush, const TPieces& piece) {
  z_stream& stream = FState->Stream;
  for (;;) {
    const int status = deflate(&stream, flush);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      throw std::runtime_error("Compression failed");
    const bool full = stream.avail_out == 0;
    const bool done = flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_in == 0 && !full;
    if (full || (done && flush == Z_FINISH)) {
      piece(std::string_view(FState->Out, sizeof FState->Out - stream.avail_out));
      stream.next_out = reinterpret_cast<Bytef*>(FState->Out);
      stream.avail_out = sizeof FState->Out;
    }
    if (done) return;
    if (status == Z_BUF_ERROR && !full) throw std::runtime_error("Compression failed");
  }
}

void TDeflater::Put(std::string_view bytes, const TPieces& piece) {
  z_stream& stream = FState->Stream;
  while (!bytes.empty()) {
    const std::size_t take = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(take);
    Run(Z_NO_FLUSH, piece);
    bytes.remove_prefix(take);
  }
}

void TDeflater::Finish(const TPieces& piece) { Run(Z_FINISH, piece); }

}  // namespace corvalis::text
