#include "platform/http/TlsContext.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

namespace corvalis::http {
namespace {

namespace ssl = boost::asio::ssl;

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void CheckReadable(const std::filesystem::path& file, const char* what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ETlsError(file.string() + ": cannot read the " + what + " (" + std::strerror(errno) + ")");
}

struct TKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;

// The key alone, whatever its kind (RSA, EC, Ed25519...); none when the file holds no
// unencrypted PEM private key. An encrypted one has nobody to ask for its passphrase.
TKey ReadPrivateKey(const std::filesystem::path& file) {
  BIO* in = BIO_new_file(file.c_str(), "r");
  if (!in) return nullptr;
  TKey key(PEM_read_bio_PrivateKey(
      in, nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  BIO_free(in);
  return key;
}

}  // namespace

TTlsContext::TTlsContext(const std::filesystem::path& certificateChain, const std::filesystem::path& privateKey)
    : FContext(std::make_unique<ssl::context>(ssl::context::tls_server)) {
  CheckReadable(certificateChain, "certificate");
  CheckReadable(privateKey, "private key");
  SSL_CTX* native = FContext->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
    throw ETlsError("TLS: cannot restrict the protocol versions");
  // TLS 1.2: key exchange with forward secrecy and authenticated encryption only (no CBC with
  // its padding oracles, no static RSA); the ECDSA and RSA forms, so either certificate works.
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) throw ETlsError("TLS: cannot set the cipher suites");
  // Client-started renegotiation costs the server a handshake for free.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // An encrypted key has no one to ask for its passphrase: it fails to load.
  FContext->set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });
  boost::system::error_code ec;
  FContext->use_certificate_chain_file(certificateChain.string(), ec);
  if (ec) throw ETlsError(certificateChain.string() + ": not a PEM certificate chain (" + ec.message() + ")");
  // The key is read and held against the certificate apart, so that a key of another kind
  // than the certificate's is told as not matching rather than as unreadable.
  const TKey key = ReadPrivateKey(privateKey);
  if (!key) {
    ERR_clear_error();
    throw ETlsError(privateKey.string() + ": not an unencrypted PEM private key");
  }
  if (X509_check_private_key(SSL_CTX_get0_certificate(native), key.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    throw ETlsError(privateKey.string() + ": the private key does not match the certificate " +
                    certificateChain.string());
  }
  ERR_clear_error();
}

TTlsContext::~TTlsContext() = default;

}  // namespace corvalis::http
