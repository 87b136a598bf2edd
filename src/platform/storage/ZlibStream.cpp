/*
 * Compresses and restores zlib streams, as whole strings or piece by piece. Deflate does its work
 * in one compress2 call, while DeflateTo drives a TDeflater set to the same level and wrapper.
 * Inflate is a short run of TInflater: construct it with a limit, Put the input, then Finish,
 * which yields the output only if the stream's end was seen. TState carries the zlib stream, the
 * output so far and the end flag from one Put to the next.
 */
#include "platform/storage/ZlibStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace corvalis::db {

std::string Deflate(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uLong>::max()) throw EZlibError("Stream too large to compress");
  std::string out(compressBound(static_cast<uLong>(bytes.size())), '\0');
  // compressBound gives the worst case for this size, so compress2 has room to finish in one call;
  // length goes in as that room and comes back as the bytes written.
  uLongf length = static_cast<uLongf>(out.size());
  const int status =
      compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
  if (status != Z_OK) throw EZlibError("Compression failed");
  out.resize(length);
  return out;
}

TDeflater::TDeflater() : text::TDeflater(Z_DEFAULT_COMPRESSION, text::TDeflateWrapper::Zlib) {}

void DeflateTo(std::string_view bytes, const std::function<void(std::string_view)>& piece) {
  TDeflater deflater;
  deflater.Put(bytes, piece);
  deflater.Finish(piece);
}

struct TInflater::TState {
  z_stream Stream{};
  std::size_t MaxSize;
  // Most output room offered to one inflate call; Put doubles it after a call that fills its room.
  std::size_t Chunk;
  std::string Out;
  bool Ended = false;
};

TInflater::TInflater(std::size_t maxSize, std::size_t compressedSize) : FState(std::make_unique<TState>()) {
  if (inflateInit(&FState->Stream) != Z_OK) throw EZlibError("Decompression could not start");
  FState->MaxSize = maxSize;
  // The output is written as it comes, never ahead of it by more than one chunk. Its room is
  // reserved for as many bytes as came in (pages not written are not taken), and grows by
  // doubling up to maxSize: a stream that does not compress is never copied on the way.
  FState->Chunk = std::clamp<std::size_t>(compressedSize * 4, 4096, 1u << 20);
  FState->Out.reserve(std::min(compressedSize, maxSize + 1));
}

TInflater::~TInflater() { inflateEnd(&FState->Stream); }

void TInflater::Put(std::string_view compressed) {
  TState& state = *FState;
  z_stream& stream = state.Stream;
  std::string& out = state.Out;
  constexpr std::size_t kMaxInput = 1u << 30;  // what zlib takes at once
  for (;;) {
    if (state.Ended) {
      if (!compressed.empty()) throw EZlibError("Data after the end of the compressed stream");
      return;
    }
    const std::string_view input = compressed.substr(0, kMaxInput);
    compressed.remove_prefix(input.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      const std::size_t used = out.size();
      // The one byte beyond MaxSize tells an output that just fits from one that is too large:
      // with MaxSize 10 and 8 bytes held, room is at most 3, and an 11th byte raises the error
      // below.
      const std::size_t room = std::min(state.Chunk, state.MaxSize + 1 - used);
      if (used + room > out.capacity())
        out.reserve(std::min(std::max(used + room, 2 * out.capacity()), state.MaxSize + 1));
      out.resize(used + room);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream.avail_out = static_cast<uInt>(room);
      const int status = inflate(&stream, Z_NO_FLUSH);
      const bool filled = stream.avail_out == 0;
      out.resize(used + room - stream.avail_out);
      if (out.size() > state.MaxSize)
        throw EZlibError("Decompressed stream larger than " + std::to_string(state.MaxSize) + " bytes");
      if (status == Z_STREAM_END) {
        state.Ended = true;
        if (stream.avail_in != 0) throw EZlibError("Data after the end of the compressed stream");
        break;
      }
      // Z_BUF_ERROR only means no progress was possible, as when the call before took all the
      // input and its output exactly filled the room.
      if (status != Z_OK && status != Z_BUF_ERROR) throw EZlibError("Damaged compressed stream");
      // After a full buffer zlib may still hold output even with no input left, so the loop calls
      // it again.
      if (filled) state.Chunk = std::min<std::size_t>(state.Chunk * 2, 16u << 20);
      else if (stream.avail_in == 0) break;  // the piece is taken: the next one goes on
    }
    if (compressed.empty()) return;
  }
}

std::string TInflater::Finish() {
  if (!FState->Ended) throw EZlibError("Compressed stream ends early");
  return std::move(FState->Out);
}

std::string Inflate(std::string_view compressed, std::size_t maxSize) {
  TInflater inflater(maxSize, compressed.size());
  inflater.Put(compressed);
  return inflater.Finish();
}

}  // namespace corvalis::db
