/*
 * Checks password hashing as a round trip of text: HashPassword writes it, ParsePasswordHash reads
 * it into a TPasswordHash or refuses it, and VerifyPassword tests a password against the parsed
 * value. Low round counts keep most tests quick, and one test fills in the structure by hand to
 * compare with a published vector.
 */
#include "platform/rpc/PasswordHash.h"

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

TEST(TPasswordHash, HashThenVerifyAcceptsOnlyTheSamePassword) {
  // The password contains colons to show that they survive hashing and verification like other
  // characters.
  const auto text = HashPassword("s3cret:with:colons", 1000);
  const auto hash = ParsePasswordHash(text);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->Iterations, 1000u);
  EXPECT_EQ(hash->Key.size(), kPbkdf2KeyLength);
  EXPECT_TRUE(VerifyPassword("s3cret:with:colons", *hash));
  EXPECT_FALSE(VerifyPassword("S3cret:with:colons", *hash));
  EXPECT_FALSE(VerifyPassword("", *hash));
  // The stored text must not carry the password in readable form.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// New hashes take at least 600,000 rounds; a stored hash keeps its own count and still verifies.
TEST(TPasswordHash, NewHashesUseTheCurrentRoundsAndOldOnesStillVerify) {
  const auto fresh = ParsePasswordHash(HashPassword("pw"));
  ASSERT_TRUE(fresh);
  EXPECT_GE(fresh->Iterations, 600000u);
  const auto old = ParsePasswordHash(HashPassword("pw", 210000));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Iterations, 210000u);
  EXPECT_TRUE(VerifyPassword("pw", *old));
}

// Equal passwords give different texts, because each hash gets its own salt.
TEST(TPasswordHash, SaltsDiffer) { EXPECT_NE(HashPassword("a", 1000), HashPassword("a", 1000)); }

// RFC 7914 section 11 test vector for PBKDF2-HMAC-SHA256 (1 iteration, 64 bytes): first 32 bytes.
TEST(TPasswordHash, MatchesTheKnownVector) {
  // Filled in by hand because HashPassword picks its own salt. PBKDF2 makes its output in blocks
  // of one digest, 32 bytes for SHA-256, so the first 32 bytes are the same whether 32 or 64 are
  // asked for.
  TPasswordHash hash;
  hash.Iterations = 1;
  hash.Salt = {'s', 'a', 'l', 't'};
  const unsigned char expected[] = {0x55, 0xac, 0x04, 0x6e, 0x56, 0xe3, 0x08, 0x9f, 0xec, 0x16, 0x91,
                                    0xc2, 0x25, 0x44, 0xb6, 0x05, 0xf9, 0x41, 0x85, 0x21, 0x6d, 0xde,
                                    0x04, 0x65, 0xe6, 0x8b, 0x9d, 0x57, 0xc2, 0x0d, 0xac, 0xbc};
  hash.Key.assign(std::begin(expected), std::end(expected));
  EXPECT_TRUE(VerifyPassword("passwd", hash));
}

TEST(TPasswordHash, RefusesEverythingButTheExactForm) {
  // 43 characters and one padding sign make 44 Base64 characters, which is 44 / 4 * 3 - 1 = 32
  // bytes of key.
  const std::string key = "$c2FsdHNhbHQ=$" + std::string(43, 'A') + "=";
  const char* cases[] = {
      "",
      "plaintext",
      "pbkdf2-sha1$1000$c2FsdA==$AAAA",
      "pbkdf2-sha256$0$c2FsdA==$AAAA",            // no iterations
      "pbkdf2-sha256$99999999999$c2FsdA==$AAAA",  // absurd
      "pbkdf2-sha256$1000$c2FsdA==$AAAA",         // key too short
      "pbkdf2-sha256$1000$c2Fsd!==$AAAA",         // not Base64
      "pbkdf2-sha256$1000$$AAAA",                 // no salt
      "pbkdf2-sha256$10x0$c2FsdA==$AAAA",
  };
  for (const char* text : cases) EXPECT_FALSE(ParsePasswordHash(text)) << text;
  // The well-formed text must pass, which shows that the parser does not simply refuse everything;
  // one more field makes the same text invalid.
  EXPECT_TRUE(ParsePasswordHash("pbkdf2-sha256$1000" + key));
  EXPECT_FALSE(ParsePasswordHash("pbkdf2-sha256$1000" + key + "$extra"));
}

}  // namespace
}  // namespace corvalis::rpc
