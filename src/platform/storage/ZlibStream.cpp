#include "platform/storage/ZlibStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace corvalis::db {

std::string Deflate(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uLong>::max()) throw EZlibError("Stream too large to compress");
  std::string out(compressBound(static_cast<uLong>(bytes.size())), '\0');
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

std::string Inflate(std::string_view compressed, std::size_t maxSize) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw EZlibError("Decompression could not start");
  struct TEnd {
    z_stream& Stream;
    ~TEnd() { inflateEnd(&Stream); }
  } end{stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), std::numeric_limits<uInt>::max()));
  std::string out;
  // Grows with the output, never ahead of it by more than one chunk.
  std::size_t chunk = std::clamp<std::size_t>(compressed.size() * 4, 4096, 1u << 20);
  for (;;) {
    const std::size_t used = out.size();
    const std::size_t room = std::min(chunk, maxSize + 1 - used);
    out.resize(used + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.resize(used + room - stream.avail_out);
    if (out.size() > maxSize) throw EZlibError("Decompressed stream larger than " + std::to_string(maxSize) + " bytes");
    if (status == Z_STREAM_END) {
      if (stream.avail_in != 0 || stream.total_in != compressed.size())
        throw EZlibError("Data after the end of the compressed stream");
      return out;
    }
    if (status == Z_BUF_ERROR && stream.avail_in == 0) throw EZlibError("Compressed stream ends early");
    if (status != Z_OK && status != Z_BUF_ERROR) throw EZlibError("Damaged compressed stream");
    chunk = std::min<std::size_t>(chunk * 2, 16u << 20);
  }
}

}  // namespace corvalis::db
