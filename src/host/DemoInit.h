#pragma once
// --init-demo DIR: writes DIR/corvalis-ws.toml and the SQLite demo database DIR/corvalis.db
// with the schema and sample rows, with freshly generated account passwords that are
// returned (to be shown once) and stored only as hashes, and a self-signed certificate for
// localhost (DIR/https-certificate.pem, DIR/https-key.pem) with an [HTTPS] section on
// `httpsPort`. Refuses to overwrite any of the files or to write through a link. Every file is
// created with its final mode: the configuration and the key 0600, the database 0640, the
// certificate 0644 (the umask may narrow them).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvalis::host {

struct TDemoAccountPassword {
  std::string User;
  std::string Password;
};

std::vector<TDemoAccountPassword> InitDemo(const std::filesystem::path& folder, int httpsPort = 8443);

}  // namespace corvalis::host
