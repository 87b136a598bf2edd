#pragma once
// The server side of TLS: the certificate chain and private key of the HTTPS listener, with
// TLS 1.2 and 1.3 only. TLS 1.2 offers forward-secret AEAD suites alone (ECDHE with AES-GCM or
// ChaCha20-Poly1305, for ECDSA and RSA certificates); TLS 1.3 and the rest (curves, session
// tickets) are OpenSSL's defaults.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace corvalis::http {

class ETlsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TTlsContext {
public:
  // Reads both PEM files. Throws ETlsError naming the file when one is missing or unreadable,
  // is not what it should be, or the key does not belong to the certificate; the message
  // never carries the key.
  TTlsContext(const std::filesystem::path& certificateChain, const std::filesystem::path& privateKey);
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  boost::asio::ssl::context& Native() { return *FContext; }

  // The Strict-Transport-Security value every HTTPS reply carries; none when empty. Set before
  // the listener starts.
  std::string StrictTransportSecurity;

private:
  std::unique_ptr<boost::asio::ssl::context> FContext;
};

}  // namespace corvalis::http
