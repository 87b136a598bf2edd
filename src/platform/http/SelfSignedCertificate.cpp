/*
 * Builds a P-256 key and a certificate signed with that same key, then writes both as PEM files.
 * The certificate is filled in field by field and signed last, because the signature covers
 * everything set before it. Nothing is written to disk until signing has succeeded, and each
 * OpenSSL step goes through one check that turns failure into an exception. Neither file may exist
 * beforehand.
 */
#include "platform/http/SelfSignedCertificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvalis::http {
namespace {

constexpr long kValiditySeconds = 365L * 24 * 60 * 60;

// The free function is a template argument, so the deleter holds no data and each alias below
// frees with its own OpenSSL call.
template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TCertificate = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + step + " failed");
}

// Builds the extension from OpenSSL's configuration text, where a leading "critical," sets the
// critical flag. The certificate is passed as both issuer and subject because it signs itself.
// X509_add_ext stores a copy, so the local extension is still freed here.
void AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const TExtension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  Check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// Opens `file` for writing with `mode`, replacing nothing that exists, never through a link.
std::unique_ptr<FILE, int (*)(FILE*)> Create(const std::filesystem::path& file, mode_t mode) {
  // With the mask cleared, the file gets exactly `mode`. The old mask is put back before the
  // failure check, so a failed open restores it too.
  const mode_t old = ::umask(0);
  FILE* raw = nullptr;
  if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); fd >= 0) {
    raw = ::fdopen(fd, "w");
    // fdopen takes over the descriptor only when it succeeds; otherwise it has to be closed here.
    if (!raw) ::close(fd);
  }
  ::umask(old);
  if (!raw) throw std::runtime_error(file.string() + ": cannot write");
  return {raw, &std::fclose};
}

}  // namespace

void WriteSelfSignedCertificate(const std::filesystem::path& certificateFile, const std::filesystem::path& keyFile,
                                const std::string& hostName) {
  const TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  const TCertificate certificate(X509_new());
  // X.509 versions count from zero: 2 means v3, which the extensions below require.
  Check(certificate && X509_set_version(certificate.get(), 2) == 1, "certificate");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // The 16 bytes are read as an unsigned big-endian number; with the top bit clear it stays below
  // 2^127, so its DER form needs no extra leading zero byte.
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())), "serial number");
  BN_free(number);
  // The start lies an hour back, so a client whose clock runs slightly behind still accepts the
  // certificate.
  Check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds),
        "validity");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(hostName.c_str()),
                                   -1, -1, 0) == 1,
        "subject");
  // Issuer equal to subject is what marks the certificate as self-issued.
  Check(X509_set_issuer_name(certificate.get(), name) == 1, "issuer");
  Check(X509_set_pubkey(certificate.get(), key.get()) == 1, "public key");
  std::string names = "DNS:" + hostName;
  if (hostName != "localhost") names += ",DNS:localhost";
  names += ",IP:127.0.0.1,IP:::1";
  AddExtension(certificate.get(), NID_subject_alt_name, names);
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");

  {
    // The block closes the key file, flushing it, before the certificate file is created.
    const auto out = Create(keyFile, 0600);
    Check(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing the key");
  }
  const auto out = Create(certificateFile, 0644);
  Check(PEM_write_X509(out.get(), certificate.get()) == 1, "writing the certificate");
}

}  // namespace corvalis::http
