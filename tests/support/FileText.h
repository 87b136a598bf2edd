#pragma once
// Whole files as bytes, for tests that read back what was written or read a fixture.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvalis::testing {

// The file's bytes; throws std::runtime_error naming the file when it cannot be opened.
inline std::string ReadFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvalis::testing
