#pragma once
// --init-demo DIR: writes DIR/corvalis-ws.toml and the SQLite demo database DIR/corvalis.db
// with the schema and sample rows, with freshly generated account passwords that are
// returned (to be shown once) and stored only as hashes. Refuses to overwrite either file.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvalis::host {

struct TDemoAccountPassword {
  std::string User;
  std::string Password;
};

std::vector<TDemoAccountPassword> InitDemo(const std::filesystem::path& folder);

}  // namespace corvalis::host
