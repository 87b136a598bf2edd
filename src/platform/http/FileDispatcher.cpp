#include "platform/http/FileDispatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "platform/http/Beneath.h"
#include "platform/http/HttpDate.h"
#include "platform/http/PathPattern.h"
#include "platform/http/ReplyCompression.h"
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

// Reads at most `size` bytes from the start of the open file; fewer when it shrank since it
// was looked at.
std::string ReadFileStart(int fd, const std::filesystem::path& fileName, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot read file", fileName);
    }
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  return bytes;
}

// Closes the descriptor when the request is done with it.
struct TFileHandle {
  int Fd = -1;
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

std::vector<TWebFileExtension> DefaultWebFileExtensions() {
  return {{"css", "text/css"},       {"js", "text/javascript"},      {"png", "image/x-png"},
          {"htm;html", "text/html"}, {"jpg;jpeg;jpe", "image/jpeg"}, {"gif", "image/gif"}};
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

namespace {

// The name after the last separator: "/a.css/" names a folder, not a file.
std::string_view RequestedFileName(std::string_view path) {
  const auto lastSeparator = path.find_last_of("/\\");
  return lastSeparator == std::string_view::npos ? path : path.substr(lastSeparator + 1);
}

// One normal form of the path for both the folder rules and the file system, so the rules
// judge exactly the folder that is opened, whatever separators, "." or doubled "/" were sent.
struct TNormalPath {
  std::string Relative;  // "css/site.css"
  std::string Folder;    // "\css\"
};

// Nullopt for a path with a ".." segment or a name that begins with a dot.
std::optional<TNormalPath> Normalize(std::string_view path) {
  TNormalPath normal;
  normal.Relative.reserve(path.size());
  normal.Folder.reserve(path.size() + 2);
  normal.Folder += '\\';
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const auto segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    // Dot-files and dot-folders (.git, .htpasswd, an editor's swap file) are never served.
    if (segment.front() == '.') return std::nullopt;
    if (end < path.size()) {
      normal.Folder += segment;
      normal.Folder += '\\';
    }
    if (!normal.Relative.empty()) normal.Relative += '/';
    normal.Relative += segment;
  }
  return normal;
}

// Whether the request's If-Modified-Since names the file's time (to the second; both UTC, as
// HTTP dates are GMT). An unreadable date is ignored.
bool NotModified(const TWebRequest& request, std::chrono::system_clock::time_point lastWrite) {
  const auto since = request.GetHeader("If-Modified-Since");
  if (since.empty()) return false;
  const auto sinceTime = ParseHttpDate(since);
  if (!sinceTime) return false;
  const auto distance = *sinceTime > lastWrite ? *sinceTime - lastWrite : lastWrite - *sinceTime;
  return distance < std::chrono::seconds{1};
}

// The file's bytes (HEAD: only its length) as the reply; a text file's UTF-8 mark is dropped
// and named as the charset. HEAD of a file that may go out gzipped reads it too: the listener
// compresses the bytes as for GET, so that HEAD announces GET's encoding and length.
void ServeFile(int fd, const std::filesystem::path& file, std::size_t size, std::string_view mimeType, bool isHead,
               TWebResponse& response) {
  const bool isText = text::StartsWithTextAscii(mimeType, "text/");
  if (isHead && size > kMinCompressedSize && IsCompressibleType(mimeType)) isHead = false;
  // HEAD still looks at the first bytes of a text file: the mark changes type and length.
  std::optional<std::string> bytes;
  if (!isHead || (isText && size >= kUtf8Bom.size())) bytes = ReadFileStart(fd, file, isHead ? kUtf8Bom.size() : size);
  response.StatusCode = 200;
  response.ContentType = mimeType;
  std::size_t length = isHead ? size : bytes->size();
  if (isText && bytes && bytes->starts_with(kUtf8Bom)) {
    if (!NamesCharset(mimeType)) response.ContentType += "; charset=utf-8";
    length -= kUtf8Bom.size();
    if (!isHead) bytes->erase(0, kUtf8Bom.size());
  }
  if (isHead) response.ContentLengthOnly = length;
  else response.Body = std::move(*bytes);
}

}  // namespace

bool TWebFileDispatcher::InsideRoot(const std::filesystem::path& file) const {
  const auto normalPath = file.lexically_normal();
  const auto& normal = normalPath.native();
  const auto& root = FRootDirectory.native();
  return normal.starts_with(root) && (normal.size() == root.size() || root.back() == '/' || normal[root.size()] == '/');
}

bool TWebFileDispatcher::DispatchRequest(const TWebRequest& request, TWebResponse& response) const {
  if (request.Method != "GET" && request.Method != "HEAD") return false;
  const std::string_view path = request.PathInfo;
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string_view mimeType = MimeTypeFor(RequestedFileName(path));
  if (mimeType.empty()) return false;
  const auto normal = Normalize(path);
  if (!normal || !FolderAllowed(normal->Folder)) return false;
  std::filesystem::path fullPath = FRootDirectory / normal->Relative;
  // The segments cannot climb out of the root; this check keeps it so if they change.
  if (!InsideRoot(fullPath)) return false;

  std::string relative = normal->Relative;
  if (OnBeforeDispatch) {
    const auto asked = fullPath;
    OnBeforeDispatch(fullPath, request, response);
    if (fullPath != asked) {
      if (!InsideRoot(fullPath)) return false;
      relative = fullPath.lexically_normal().lexically_relative(FRootDirectory).native();
    }
  }
  // O_NONBLOCK: should the name be a FIFO, open must not hang; it is refused once looked at.
  const TFileHandle file{OpenBeneath(FRootDirectory, relative, O_RDONLY | O_NONBLOCK)};
  if (file.Fd < 0) {
    // Missing, below something that is no folder, or a link that leads out of the root.
    if (errno == ENOENT || errno == ENOTDIR || errno == EXDEV || errno == ELOOP || errno == ENXIO) {
      response.StatusCode = 404;
      return true;
    }
    ThrowFileError("Cannot open file", relative);  // the web folder's own name, never its absolute path
  }
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    response.StatusCode = 404;
    return true;
  }
  const auto lastWrite = LastWriteTime(info);
  if (NotModified(request, lastWrite)) {
    response.StatusCode = 304;
    response.ContentType = mimeType;
    return true;
  }
  ServeFile(file.Fd, relative, static_cast<std::size_t>(info.st_size), mimeType, request.Method == "HEAD", response);
  response.LastModified = lastWrite;
  return true;
}

}  // namespace corvalis::http
