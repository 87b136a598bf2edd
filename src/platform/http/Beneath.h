#pragma once
// Opening names below a root folder without ever leaving it: symbolic links are followed only
// while they end below the root, so a link in the web folder to a file in it works and one to
// anything else is refused (EXDEV), whether the name is read or written through.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvalis::http {

// Opens `relative` below `root` with `flags` (O_PATH | O_DIRECTORY for a folder to work in).
// The kernel resolves the name beneath the root where it can; an absolute link (which it will
// not resolve so) or an older kernel is judged by where the opened file really is, so a link
// swapped in meanwhile changes nothing. -1 with errno set when it cannot; EXDEV for a file
// outside the root.
int OpenBeneath(const std::filesystem::path& root, const std::string& relative, int flags);

// The folder below `root` that `relative` ("js", "a/b"; empty: the root) names, one component
// at a time: the name of that exact letter case where there is one, else the one name in its
// folder that matches without regard to ASCII case (several such and none exact: none). The
// result is the folder's path as the disk spells it, relative to the root ("" for the root).
// On failure errno tells: ENOENT (no such folder in any case), ENOTDIR, EXDEV (a link out of
// the root) and the system's others.
struct TFolderBeneath {
  bool Found = false;
  std::string Relative;
};
TFolderBeneath FindFolderAnyCase(const std::filesystem::path& root, std::string_view relative);

}  // namespace corvalis::http
