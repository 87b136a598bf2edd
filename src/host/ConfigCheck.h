#pragma once
// corvalis-ws --check-config: everything a start reads, read once without listening — the
// configuration file, the accounts, the certificate and key, the access log's folder, the
// open-file limit — and the database opened once.
#include <filesystem>
#include <string>
#include <vector>

#include "host/Configuration.h"

namespace corvalis::host {

// Every problem found, one line each, naming the file and the key; empty when all is well.
// `configuration` receives what was read (of use only when nothing was found).
std::vector<std::string> CheckConfiguration(const std::filesystem::path& file, TConfiguration* configuration = nullptr,
                                            bool openDatabase = true);

// What loads but is likely a mistake, one line each as problems are: an account whose role is
// none of the roles the published methods name (a typo is the usual cause). Such an account
// loads and may call every method that no role restricts.
std::vector<std::string> ConfigurationWarnings(const TConfiguration& configuration);

}  // namespace corvalis::host
