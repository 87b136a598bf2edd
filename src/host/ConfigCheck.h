#pragma once
// corvalis-ws --check-config: everything a start reads, read once without listening — the
// configuration file, the accounts, the certificate and key, the access log's folder, the
// open-file limit — and the database opened once.
#include <filesystem>
#include <string>
#include <vector>

#include "host/Configuration.h"

namespace corvalis::host {

// Every problem found, one line each as "FILE:LINE: KEY: problem" in the order of the file (a
// problem without a place in it, such as a missing table, as "FILE: KEY: problem" after them);
// empty when all is well. `configuration` receives what was read (of use only when nothing was
// found). `warnings`, when given, receives what a start accepts but an operator should hear of,
// in the same form with "warning: " before the text: a private key or configuration file that
// others may read, a certificate expired or expiring within 30 days, no accounts, an account
// whose role is none of the roles the published methods name (a typo is the usual cause; such
// an account loads and may call every method that no role restricts).
std::vector<std::string> CheckConfiguration(const std::filesystem::path& file, TConfiguration* configuration = nullptr,
                                            bool openDatabase = true, std::vector<std::string>* warnings = nullptr);

// How many days before its end a certificate is warned of.
inline constexpr int kCertificateWarningDays = 30;

}  // namespace corvalis::host
