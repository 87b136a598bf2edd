#pragma once
// Keeps the generated proxy script ("serverfunctions.js") in step with the running program:
// a request for it writes it when it is missing or older than the program file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvalis::web {

// True when the last path element is "serverfunctions.js", in any ASCII letter case.
bool IsProxyFileName(const std::filesystem::path& fileName);

// The file a request for a proxy name (any letter case) is answered with: "serverfunctions.js"
// in the same folder. One file per folder, so that the spellings a caller may ask for never
// become files of their own.
std::filesystem::path ProxyFileFor(const std::filesystem::path& fileName);

// The running program's executable as the system reports it (the target of /proc/self/exe);
// empty when it cannot be read.
std::filesystem::path RunningProgramFile();

// Missing, or both last-write times readable and the proxy's strictly earlier than the
// program file's. A time that cannot be read keeps the file.
bool ProxyIsStale(const std::filesystem::path& proxyFile, const std::filesystem::path& programFile);

// Writes `content` to `fileName` through a uniquely named temporary file in the same folder
// that is then renamed over it: a reader sees the old file or the whole new one, and writers
// running at the same time never fail each other (the last rename wins). Throws
// std::system_error naming the file (its name only: the message may reach a caller) when it
// cannot be written (its folder missing among others); nothing is left behind then.
void WriteFileReplacing(const std::filesystem::path& fileName, std::string_view content);

// The web module's before-dispatch step for a file about to be served. For a proxy file name
// whose file (ProxyFileFor) is stale, writes generate() there; returns whether it wrote.
// Other names cost nothing and are never touched.
bool RefreshProxy(const std::filesystem::path& fileName, const std::filesystem::path& programFile,
                  const std::function<std::string()>& generate);

}  // namespace corvalis::web
