/*
 * Reads the certificate through OpenSSL, converts its end date, and frees what it took on each
 * path.
 */
#include "platform/http/CertificateExpiry.h"

#include <ctime>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace corvalis::http {

std::optional<std::chrono::system_clock::time_point> CertificateExpiry(const std::filesystem::path& file) {
  BIO* in = BIO_new_file(file.c_str(), "r");
  if (!in) {
    ERR_clear_error();
    return std::nullopt;
  }
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  std::optional<std::chrono::system_clock::time_point> expiry;
  std::tm end{};
  // The broken-down time is in UTC, hence timegm: mktime would shift it by the local zone.
  if (certificate && ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end) == 1)
    expiry = std::chrono::system_clock::from_time_t(timegm(&end));
  X509_free(certificate);
  // OpenSSL's error queue belongs to the thread; leftovers could be taken for the failure of a
  // later TLS call.
  ERR_clear_error();
  return expiry;
}

}  // namespace corvalis::http
