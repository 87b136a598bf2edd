/*
 * Opens names below a root with openat2, or else opens first and then checks through /proc where
 * the file lies. FindFolderAnyCase walks its path through OpenBeneath and lists a directory only
 * when the exact spelling is missing.
 */
#include "platform/http/Beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/text/AsciiText.h"

namespace corvalis::http {
namespace {

// The slash test keeps siblings out: for the root /srv/web, /srv/web/a passes, /srv/website does
// not, nor does the root itself.
bool Below(std::string_view name, std::string_view root) {
  return name.starts_with(root) && name.size() > root.size() && (root.back() == '/' || name[root.size()] == '/');
}

// The one entry of the folder `relative` below `root` whose name matches `name` without regard
// to ASCII case; empty when there is none or more than one.
std::string OneNameAnyCase(const std::filesystem::path& root, const std::string& relative, std::string_view name) {
  const int fd = relative.empty() ? ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : OpenBeneath(root, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return {};
  }
  std::string found;
  int matches = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (text::SameTextAscii(entry->d_name, name) && ++matches == 1) found = entry->d_name;
  }
  ::closedir(folder);
  return matches == 1 ? found : std::string();
}

}  // namespace

int OpenBeneath(const std::filesystem::path& root, const std::string& relative, int flags) {
  const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  open_how how{};
  how.flags = static_cast<unsigned>(flags) | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
  // Saved at once, since the later calls, close among them, may overwrite errno.
  int error = errno;
  // EXDEV also comes for an absolute link that ends below the root, so it is tried again and
  // judged by its target.
  if (fd < 0 && (error == EXDEV || error == ENOSYS || error == EPERM)) {
    fd = ::openat(folder, relative.c_str(), flags | O_CLOEXEC);
    error = errno;
    if (fd >= 0) {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(fd));
      char where[PATH_MAX];
      const ssize_t length = ::readlink(link, where, sizeof where);
      // readlink cuts silently, so a full buffer may hold a partial path and is refused. The path
      // has its links resolved: a root spelled through a link would match nothing.
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof where ||
          !Below(std::string_view(where, static_cast<std::size_t>(length)), root.native())) {
        ::close(static_cast<int>(fd));
        fd = -1;
        error = EXDEV;
      }
    }
  }
  ::close(folder);
  errno = error;
  return static_cast<int>(fd);
}

// For "JS/Lib" with js/lib on disk, Relative grows to "js", then "js/lib". On failure it keeps the
// part found so far, so callers must look at Found.
TFolderBeneath FindFolderAnyCase(const std::filesystem::path& root, std::string_view relative) {
  TFolderBeneath folder;
  std::size_t start = 0;
  while (start < relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const auto name = relative.substr(start, end - start);
    start = end + 1;
    // Doubled, leading and trailing slashes give empty names: "a//b" is walked as "a", "b".
    if (name.empty()) continue;
    const std::string prefix = folder.Relative.empty() ? std::string() : folder.Relative + "/";
    std::string next = prefix + std::string(name);
    int fd = OpenBeneath(root, next, O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT) {
      const std::string spelled = OneNameAnyCase(root, folder.Relative, name);
      if (spelled.empty()) {
        // Listing the folder may have left another errno.
        errno = ENOENT;
        return folder;
      }
      next = prefix + spelled;
      fd = OpenBeneath(root, next, O_PATH | O_DIRECTORY);
    }
    if (fd < 0) return folder;
    ::close(fd);
    folder.Relative = std::move(next);
  }
  folder.Found = true;
  return folder;
}

}  // namespace corvalis::http
