/*
 * Turns a request's path and verb into a class and method name and looks that up in the server's
 * method table; a path without a method part, or a name the table does not hold, gives an empty
 * string.
 */
#include "server/CalledMethod.h"

#include "platform/text/AsciiText.h"

namespace corvalis::server {

namespace {

constexpr std::string_view kRestPath = "/datasnap/rest/";

}  // namespace

std::string CalledMethod(const rpc::TDSServer& server, const http::TWebRequest& request) {
  std::string_view path = request.PathInfo;
  if (!text::StartsWithTextAscii(path, kRestPath)) return {};
  path.remove_prefix(kRestPath.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  const auto end = path.find('/', slash + 1);
  const std::string_view className = path.substr(0, slash);
  // With POST, TFoo/Bar/1 has slash at 4 and end at 8, so the name is Bar and the lookup is for
  // TFoo.updateBar.
  const std::string_view name = path.substr(slash + 1, end == std::string_view::npos ? end : end - slash - 1);
  if (name.empty()) return {};
  std::string_view prefix;
  if (name.front() != '"' && name.front() != '\'' && !text::SameTextAscii(className, "DSAdmin") &&
      !text::SameTextAscii(className, "DSMetadata")) {
    if (request.Method == "POST") prefix = "update";
    else if (request.Method == "PUT") prefix = "accept";
    else if (request.Method == "DELETE") prefix = "cancel";
  }
  std::string fullName;
  fullName.reserve(className.size() + 1 + prefix.size() + name.size());
  fullName.append(className).append(1, '.').append(prefix).append(name);
  const auto* method = server.FindMethod(fullName);
  // The found method's own FullName is returned, not the request's spelling.
  return method ? method->FullName() : std::string();
}

}  // namespace corvalis::server
