/*
 * Gives a test a scratch directory that lives as long as the object. The constructor creates it,
 * the methods resolve relative names against FPath, and the destructor deletes the tree. Copying
 * is disabled, since two owners would delete the same tree.
 */
#pragma once
// A fresh folder per test, removed with everything in it afterwards.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalis::testing {

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalis-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs this writable string; the
    // final name exists once it returns.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

  // Writes `bytes` to the relative path, creating its folders.
  std::filesystem::path Write(const std::filesystem::path& relative, std::string_view bytes) const {
    const auto file = FPath / relative;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, before the caller gets the path.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  void SetLastWriteTime(const std::filesystem::path& relative, std::chrono::system_clock::time_point time) const {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Splits the count into whole seconds and the rest: 1'500'000'000 ns becomes 1 s and
    // 500'000'000 ns.
    const timespec stamp{static_cast<time_t>(sinceEpoch.count() / 1'000'000'000),
                         static_cast<long>(sinceEpoch.count() % 1'000'000'000)};
    const timespec times[2] = {stamp, stamp};
    if (::utimensat(AT_FDCWD, (FPath / relative).c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
  }

private:
  std::filesystem::path FPath;
};

}  // namespace corvalis::testing
