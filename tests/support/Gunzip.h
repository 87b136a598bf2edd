/*
 * Unpacks a gzip member held in memory through a 64 KiB buffer, reporting zlib failures as test
 * failures.
 */
#pragma once
// The data of a gzip member, for tests of compressed replies.
#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

namespace corvalis::testing {

inline std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  std::string out;
  char chunk[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  // Truncated input ends the loop with Z_BUF_ERROR, so it fails here.
  EXPECT_EQ(result, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

}  // namespace corvalis::testing
