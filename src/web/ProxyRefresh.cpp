#include "web/ProxyRefresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/text/AsciiText.h"

namespace corvalis::web {

namespace {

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
  return text::SameTextAscii(fileName.filename().native(), "serverfunctions.js");
}

std::filesystem::path ProxyFileFor(const std::filesystem::path& fileName) {
  return fileName.parent_path() / "serverfunctions.js";
}

std::filesystem::path RunningProgramFile() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
}

bool ProxyIsStale(const std::filesystem::path& proxyFile, const std::filesystem::path& programFile) {
  struct stat info {};
  if (::stat(proxyFile.c_str(), &info) != 0)
    // No file there (ENOTDIR: a path element is a file): write it. Any other failure to look
    // is left to the write, which reports it.
    return errno == ENOENT || errno == ENOTDIR;
  timespec program{};
  return !programFile.empty() && LastWriteTime(programFile, program) && Earlier(info.st_mtim, program);
}

void WriteFileReplacing(const std::filesystem::path& fileName, std::string_view content) {
  // Hidden, and its name does not end in a served extension, so it is never answered itself.
  std::string hiddenName = fileName.filename().string();
  hiddenName.insert(0, 1, '.');
  hiddenName += ".XXXXXX";
  std::string temporary = (fileName.parent_path() / hiddenName).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) ThrowFileError(errno, "Cannot create file", fileName);

  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    ThrowFileError(error, "Cannot write file", fileName);
  };
  // mkostemp makes the file private to us; the script is for every reader of the folder.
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
    ::unlink(temporary.c_str());
    ThrowFileError(error, "Cannot write file", fileName);
  }
  if (::rename(temporary.c_str(), fileName.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    ThrowFileError(error, "Cannot write file", fileName);
  }
}

bool RefreshProxy(const std::filesystem::path& fileName, const std::filesystem::path& programFile,
                  const std::function<std::string()>& generate) {
  if (!IsProxyFileName(fileName)) return false;
  const auto proxy = ProxyFileFor(fileName);
  if (!ProxyIsStale(proxy, programFile)) return false;
  WriteFileReplacing(proxy, generate());
  return true;
}

}  // namespace corvalis::web
