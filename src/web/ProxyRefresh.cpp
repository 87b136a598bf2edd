#include "web/ProxyRefresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/http/Beneath.h"
#include "platform/text/AsciiText.h"

namespace corvalis::web {

namespace {

constexpr const char* kProxyName = "serverfunctions.js";

[[noreturn]] void ThrowFileError(int error, std::string_view what, const std::filesystem::path& fileName) {
  throw std::system_error(error, std::generic_category(),
                          std::string(what) + " \"" + fileName.filename().string() + "\"");
}

bool LastWriteTime(const std::filesystem::path& file, timespec& time) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  time = info.st_mtim;
  return true;
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool IsProxyFileName(const std::filesystem::path& fileName) {
  return text::SameTextAscii(fileName.filename().native(), kProxyName);
}

std::filesystem::path RunningProgramFile() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
}

bool ProxyIsStale(int folder, const std::filesystem::path& programFile) {
  struct stat info {};
  if (::fstatat(folder, kProxyName, &info, 0) != 0)
    // No file there: write it. Any other failure to look is left to the write, which reports it.
    return errno == ENOENT;
  timespec program{};
  return !programFile.empty() && LastWriteTime(programFile, program) && Earlier(info.st_mtim, program);
}

void WriteFileReplacing(const std::filesystem::path& fileName, std::string_view content) {
  auto parent = fileName.parent_path();
  const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) ThrowFileError(errno, "Cannot create file", fileName);
  try {
    WriteFileReplacing(folder, fileName.filename().string(), content);
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
}

void WriteFileReplacing(int folder, const std::string& name, std::string_view content) {
  // Hidden, and its name does not end in a served extension, so it is never answered itself.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    temporary = "." + name + suffix;
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) ThrowFileError(errno, "Cannot create file", name);

  auto fail = [&](int error) {
    ::close(fd);
    ::unlinkat(folder, temporary.c_str(), 0);
    ThrowFileError(error, "Cannot write file", name);
  };
  // Made private to us; the script is for every reader of the folder.
  if (::fchmod(fd, 0644) != 0) fail(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(count);
  }
  // On disk before the rename: after a crash the name must not point at an empty file that
  // is newer than the program and would therefore never be written again.
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    ThrowFileError(error, "Cannot write file", name);
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    ThrowFileError(error, "Cannot write file", name);
  }
}

std::optional<TProxyRefresh> RefreshProxy(const std::filesystem::path& root, const std::filesystem::path& relative,
                                          const std::filesystem::path& programFile,
                                          const std::function<std::string()>& generate) {
  if (!IsProxyFileName(relative)) return std::nullopt;
  const auto asked = relative.parent_path();
  const http::TFolderBeneath found = http::FindFolderAnyCase(root, asked.native());
  if (!found.Found) {
    // Through a link out of the root: nothing is written; the name as asked is not served either.
    if (errno == EXDEV || errno == ELOOP) return TProxyRefresh{root / asked / kProxyName};
    ThrowFileError(errno, "Cannot create file", kProxyName);
  }
  TProxyRefresh refresh{root / found.Relative / kProxyName};
  const int folder = found.Relative.empty() ? ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                            : http::OpenBeneath(root, found.Relative, O_PATH | O_DIRECTORY);
  if (folder < 0) ThrowFileError(errno, "Cannot create file", kProxyName);
  try {
    if (ProxyIsStale(folder, programFile)) {
      WriteFileReplacing(folder, kProxyName, generate());
      refresh.Written = true;
    }
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
  return refresh;
}

}  // namespace corvalis::web
