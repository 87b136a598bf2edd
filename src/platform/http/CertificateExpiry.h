#pragma once
// When a PEM certificate stops being valid, for the warnings of a configuration check.
#include <chrono>
#include <filesystem>
#include <optional>

namespace corvalis::http {

// The end of validity (notAfter) of the first certificate in `file`; none when the file holds
// no readable PEM certificate.
std::optional<std::chrono::system_clock::time_point> CertificateExpiry(const std::filesystem::path& file);

}  // namespace corvalis::http
