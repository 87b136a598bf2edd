#pragma once
// Keeps the generated proxy script ("serverfunctions.js") in step with the running program:
// a request for it writes it when it is missing or older than the program file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis::web {

// True when the last path element is "serverfunctions.js", in any ASCII letter case.
bool IsProxyFileName(const std::filesystem::path& fileName);

// The running program's executable as the system reports it (the target of /proc/self/exe);
// empty when it cannot be read.
std::filesystem::path RunningProgramFile();

// Missing, or both last-write times readable and the proxy's strictly earlier than the
// program file's. A time that cannot be read keeps the file. `folder`: an open folder
// (O_PATH will do) that holds the proxy as "serverfunctions.js".
bool ProxyIsStale(int folder, const std::filesystem::path& programFile);

// Writes `content` to `fileName` through a uniquely named temporary file in the same folder
// that is then renamed over it: a reader sees the old file or the whole new one, and writers
// running at the same time never fail each other (the last rename wins). Throws
// std::system_error naming the file (its name only: the message may reach a caller) when it
// cannot be written (its folder missing among others); nothing is left behind then.
void WriteFileReplacing(const std::filesystem::path& fileName, std::string_view content);
// The same within the open folder `folder` (O_PATH will do), `name` a plain file name.
void WriteFileReplacing(int folder, const std::string& name, std::string_view content);

// What RefreshProxy found for a proxy name: the folder's one proxy file (the folder as the disk
// spells it), and whether it was written now.
struct TProxyRefresh {
  std::filesystem::path File;
  bool Written = false;
};

// The web module's before-dispatch step for `relative`, a file about to be served from `root`.
// For a proxy file name whose folder's proxy is stale, writes generate() there. The folder is
// looked up beneath the root in any letter case (http::FindFolderAnyCase) and written in only
// there: a folder reached through a link out of the root is never written to (the file then
// named is the one requested, which the file dispatcher does not serve either). A folder that
// does not exist in any case throws std::system_error naming the proxy's file. None for other
// names, which cost nothing and are never touched.
std::optional<TProxyRefresh> RefreshProxy(const std::filesystem::path& root, const std::filesystem::path& relative,
                                          const std::filesystem::path& programFile,
                                          const std::function<std::string()>& generate);

}  // namespace corvalis::web
