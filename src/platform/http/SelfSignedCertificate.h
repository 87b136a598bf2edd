#pragma once
// A self-signed certificate for trying the HTTPS listener on one machine: an ECDSA P-256 key
// and a certificate for the host name, "localhost" and the loopback addresses, valid for a year.
#include <filesystem>
#include <string>

namespace corvalis::http {

// Writes the certificate (PEM) to `certificateFile` and the key (PEM, mode 0600) to `keyFile`;
// throws std::runtime_error naming the file that could not be written.
void WriteSelfSignedCertificate(const std::filesystem::path& certificateFile, const std::filesystem::path& keyFile,
                                const std::string& hostName = "localhost");

}  // namespace corvalis::http
