#include "platform/http/PageProducer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/text/AsciiText.h"
#include "platform/text/Windows1252.h"

namespace corvalis::http {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses the inside of a tag ("name a=1 b='x y'"), which runs from `pos` up to its closing
// ">". Returns the position just after that ">", or npos when the text ends first.
std::size_t ParseTag(std::string_view text, std::size_t pos, std::string& name, TagParams& params) {
  const auto nameStart = pos;
  while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '>') ++pos;
  name.assign(text.substr(nameStart, pos - nameStart));
  params.clear();
  while (true) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) return std::string_view::npos;
    if (text[pos] == '>') return pos + 1;
    // One parameter. A quote opens only right after "=", so an apostrophe inside an unquoted
    // value stays a plain character.
    std::string param;
    std::size_t equals = std::string::npos;
    char quote = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (quote != 0) {
        if (c == quote) quote = 0;
        else param += c;
      } else if ((c == '"' || c == '\'') && equals != std::string::npos && param.size() == equals + 1) {
        quote = c;
      } else if (IsBlank(c) || c == '>') {
        break;
      } else {
        if (c == '=' && equals == std::string::npos) equals = param.size();
        param += c;
      }
      ++pos;
    }
    if (pos == text.size()) return std::string_view::npos;
    if (equals == std::string::npos) params.emplace_back(std::move(param), std::string());
    else params.emplace_back(param.substr(0, equals), param.substr(equals + 1));
  }
}

std::string ReadFile(const std::filesystem::path& fileName) {
  auto fail = [&](int error) -> ETemplateOpenError {
    return ETemplateOpenError("Cannot open file \"" + fileName.string() + "\". " +
                              std::generic_category().message(error));
  };
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw fail(errno);
  struct stat info {};
  std::string bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw fail(error);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string_view TagParamValue(const TagParams& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (text::SameTextAscii(key, name)) return value;
  return {};
}

std::string ExpandTags(std::string_view text, const THTMLTagEvent& onTag) {
  std::string out;
  out.reserve(text.size());
  std::string name;
  TagParams params;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find("<#", pos);
    if (open == std::string_view::npos) break;
    const auto end = ParseTag(text, open + 2, name, params);
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    if (onTag) out += onTag(name, params);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

TPageProducer::TPageProducer(std::filesystem::path htmlFile, const std::filesystem::path& baseDirectory)
    : FHTMLFile(htmlFile.is_absolute() ? std::move(htmlFile) : baseDirectory / htmlFile) {}

std::string TPageProducer::Content() const {
  std::string bytes = ReadFile(FHTMLFile);
  if (bytes.starts_with(kUtf8Bom)) {
    bytes.erase(0, kUtf8Bom.size());
    return ExpandTags(bytes, OnHTMLTag);
  }
  return ExpandTags(text::Windows1252ToUtf8(bytes), OnHTMLTag);
}

}  // namespace corvalis::http
