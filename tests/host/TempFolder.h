/*
 * Makes a randomly named folder under the system's temporary folder, lets a test write files into
 * it, and deletes it with its contents when the object goes.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace corvalis::testing {

class TempFolder {
public:
  TempFolder() {
    std::random_device random;
    FPath = std::filesystem::temp_directory_path() / ("corvalis-test-" + std::to_string(random()));
    std::filesystem::create_directories(FPath);
  }
  ~TempFolder() {
    // With an error code remove_all reports a failure without throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    const auto file = FPath / name;
    // Lets a name hold folders, such as "root/js/app.js".
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

private:
  std::filesystem::path FPath;
};

}  // namespace corvalis::testing
