// One Base64 codec in its two forms: plain (strict) and the 76-character lines of the lists.
#include "platform/text/Base64.h"

#include <gtest/gtest.h>

namespace corvalis::text {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  const std::string text = "any carnal pleasure";
  for (std::size_t size = 0; size <= text.size(); ++size) {
    const auto encoded = EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), size);
    const auto decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text.substr(0, size));
  }
  for (const char* bad : {"abc", "ab=c", "a===", "ab!d", "=abc"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

TEST(Base64Lines, SeventySixCharactersPerLineJoinedByCrLf) {
  const std::string text = EncodeBase64Lines(std::string(120, 'x'));  // 160 characters
  EXPECT_EQ(text.size(), 160u + 2 * 2);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  EXPECT_EQ(text.substr(154, 2), "\r\n");
  EXPECT_EQ(DecodeBase64Lines(text), std::string(120, 'x'));
  EXPECT_EQ(EncodeBase64Lines(std::string(57, 'y')).find('\r'), std::string::npos);  // exactly one line
  EXPECT_EQ(EncodeBase64Lines("ab"), "YWI=");
  EXPECT_EQ(DecodeBase64Lines(" Y W\r\nI =\t"), "ab");
}

TEST(Base64Lines, TheEncoderInPiecesGivesTheSameText) {
  // Lengths around the padding cases and the line ends, cut into pieces of every size.
  for (const std::size_t length : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 200u}) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    for (const std::size_t piece : {1u, 2u, 3u, 4u, 7u, 57u, 1000u}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      TBase64LineEncoder encoder;
      std::string text;
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        encoder.Put(std::string_view(bytes).substr(at, piece), text);
      encoder.Finish(text);
      EXPECT_EQ(text, EncodeBase64Lines(bytes));
    }
  }
}

// Decoded in pieces: the same bytes, pieces of at most kDecodedPieceSize.
TEST(Base64Lines, TheDecoderInPiecesGivesTheSameBytes) {
  for (const std::size_t length : {0u, 1u, 2u, 3u, 57u, 200000u}) {
    SCOPED_TRACE(length);
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    std::string decoded;
    DecodeBase64LinesTo(EncodeBase64Lines(bytes), [&](std::string_view piece) {
      EXPECT_LE(piece.size(), kDecodedPieceSize);
      decoded += piece;
    });
    EXPECT_EQ(decoded, bytes);
  }
}

// Refused whole or in pieces alike, with the same message and before any piece is handed out.
TEST(Base64Lines, MalformedTextIsRefused) {
  const std::string longText = EncodeBase64Lines(std::string(100000, 'x'));
  for (const std::string text : {"YWI", "Y", "YW=I", "YWI==", "====", "YW!=", "YWI=YWI="}) {
    for (const std::string& whole : {text, longText + text}) {
      SCOPED_TRACE(text + (whole.size() > text.size() ? " after a long text" : ""));
      std::string message;
      try {
        DecodeBase64Lines(whole);
      } catch (const EBase64Error& e) {
        message = e.what();
      }
      EXPECT_FALSE(message.empty());
      std::size_t pieces = 0;
      try {
        DecodeBase64LinesTo(whole, [&](std::string_view) { ++pieces; });
        ADD_FAILURE() << "not refused in pieces";
      } catch (const EBase64Error& e) {
        EXPECT_EQ(e.what(), message);
      }
      EXPECT_EQ(pieces, 0u);
    }
  }
}

}  // namespace
}  // namespace corvalis::text
