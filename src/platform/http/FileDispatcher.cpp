#include "platform/http/FileDispatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "platform/http/HttpDate.h"
#include "platform/http/PathPattern.h"
#include "platform/text/AsciiText.h"

namespace corvalis::http {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool NamesCharset(std::string_view mimeType) {
  for (std::size_t i = 0; i + 7 <= mimeType.size(); ++i)
    if (text::SameTextAscii(mimeType.substr(i, 7), "charset")) return true;
  return false;
}

std::chrono::system_clock::time_point LastWriteTime(const struct stat& info) {
  using namespace std::chrono;
  return system_clock::time_point{
      duration_cast<system_clock::duration>(seconds{info.st_mtim.tv_sec} + nanoseconds{info.st_mtim.tv_nsec})};
}

[[noreturn]] void ThrowFileError(std::string_view what, const std::filesystem::path& fileName) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " \"" + fileName.string() + "\"");
}

// Reads at most `size` bytes from the start of the file; fewer when it shrank since it was
// looked at. Nullopt when it vanished in between, which the caller answers like a missing file.
std::optional<std::string> ReadFileStart(const std::filesystem::path& fileName, std::size_t size) {
  // O_NONBLOCK: should the name have turned into a FIFO meanwhile, open must not hang.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError("Cannot open file", fileName);
  }
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, bytes.data() + done, size - done);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      ThrowFileError("Cannot read file", fileName);
    }
    done += static_cast<std::size_t>(count);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::vector<TWebFileExtension> DefaultWebFileExtensions() {
  return {{"css", "text/css"},           {"js", "text/javascript"},       {"png", "image/x-png"},
          {"htm;html", "text/html"},     {"jpg;jpeg;jpe", "image/jpeg"}, {"gif", "image/gif"}};
}

std::vector<TWebDirectory> DefaultWebDirectories() {
  return {{TWebDirectoryAction::dirInclude, "*"}, {TWebDirectoryAction::dirExclude, "\\templates\\*"}};
}

TWebFileDispatcher::TWebFileDispatcher(const std::filesystem::path& rootDirectory) {
  // Resolved once, so that requests need no canonicalising calls of their own.
  std::error_code error;
  auto root = std::filesystem::weakly_canonical(std::filesystem::absolute(rootDirectory, error), error);
  if (error) root = std::filesystem::absolute(rootDirectory).lexically_normal();
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
  FRootDirectory = std::move(root);
}

std::string_view TWebFileDispatcher::MimeTypeFor(std::string_view fileName) const {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == fileName.size()) return {};
  const auto extension = fileName.substr(dot + 1);
  for (const auto& entry : WebFileExtensions) {
    std::string_view list = entry.Extensions;
    while (!list.empty()) {
      const auto semicolon = list.find(';');
      if (text::SameTextAscii(list.substr(0, semicolon), extension)) return entry.MimeType;
      if (semicolon == std::string_view::npos) break;
      list.remove_prefix(semicolon + 1);
    }
  }
  return {};
}

bool TWebFileDispatcher::FolderAllowed(std::string_view folder) const {
  bool allowed = false;
  // Refused until a rule admits it; the last matching rule has the final word.
  for (const auto& rule : WebDirectories)
    if (MatchesPathPattern(rule.DirectoryMask, folder))
      allowed = rule.DirectoryAction == TWebDirectoryAction::dirInclude;
  return allowed;
}

bool TWebFileDispatcher::DispatchRequest(const WebRequest& request, WebResponse& response) const {
  if (request.Method != "GET" && request.Method != "HEAD") return false;
  const std::string_view path = request.PathInfo;
  if (path.find('\0') != std::string_view::npos) return false;

  // The extension is taken from the path as requested: "/a.css/" names a folder, not a file.
  const auto lastSeparator = path.find_last_of("/\\");
  const auto fileName = lastSeparator == std::string_view::npos ? path : path.substr(lastSeparator + 1);
  const std::string_view mimeType = MimeTypeFor(fileName);
  if (mimeType.empty()) return false;

  // One normal form for both the folder rules and the file system: the rules must judge
  // exactly the folder that is opened, whatever separators, "." or doubled "/" were sent.
  std::string relative;  // "css/site.css"
  std::string folder;    // "\css\"
  relative.reserve(path.size());
  folder.reserve(path.size() + 2);
  folder += '\\';
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const auto segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return false;
    if (end < path.size()) {
      folder += segment;
      folder += '\\';
    }
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  if (!FolderAllowed(folder)) return false;

  const std::filesystem::path fullPath = FRootDirectory / relative;
  // The segments above cannot climb out of the root; this check keeps it so if they change.
  const auto normalPath = fullPath.lexically_normal();
  const auto& normal = normalPath.native();
  const auto& root = FRootDirectory.native();
  const bool insideRoot = normal.starts_with(root) &&
                          (normal.size() == root.size() || root.back() == '/' || normal[root.size()] == '/');
  if (!insideRoot) return false;

  if (OnBeforeDispatch) OnBeforeDispatch(fullPath, request, response);

  struct stat info {};
  if (::stat(fullPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    response.StatusCode = 404;
    return true;
  }
  const auto lastWrite = LastWriteTime(info);

  if (const auto since = request.GetHeader("If-Modified-Since"); !since.empty()) {
    // Both times are UTC (HTTP dates are GMT); an unreadable date is ignored.
    if (const auto sinceTime = ParseHttpDate(since)) {
      const auto distance = *sinceTime > lastWrite ? *sinceTime - lastWrite : lastWrite - *sinceTime;
      if (distance < std::chrono::seconds{1}) {
        response.StatusCode = 304;
        response.ContentType = mimeType;
        return true;
      }
    }
  }

  const bool isText = text::StartsWithTextAscii(mimeType, "text/");
  const auto size = static_cast<std::size_t>(info.st_size);
  const bool isHead = request.Method == "HEAD";
  // HEAD still looks at the first bytes of a text file: the mark changes type and length.
  std::optional<std::string> bytes;
  if (!isHead || (isText && size >= kUtf8Bom.size())) {
    bytes = ReadFileStart(fullPath, isHead ? kUtf8Bom.size() : size);
    if (!bytes) {
      response.StatusCode = 404;
      return true;
    }
  }

  response.StatusCode = 200;
  response.ContentType = mimeType;
  std::size_t length = isHead ? size : bytes->size();
  if (isText && bytes && bytes->starts_with(kUtf8Bom)) {
    if (!NamesCharset(mimeType)) response.ContentType += "; charset=utf-8";
    length -= kUtf8Bom.size();
    if (!isHead) bytes->erase(0, kUtf8Bom.size());
  }
  if (isHead)
    response.ContentLengthOnly = length;
  else
    response.Body = std::move(*bytes);
  response.LastModified = lastWrite;
  return true;
}

}  // namespace corvalis::http
