#pragma once
// Serves plain files from one root folder, by extension and directory rules.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"

namespace corvalis::http {

// Extensions (without the dot, ";"-separated, any letter case) served with one content type.
struct TWebFileExtension {
  std::string Extensions;
  std::string MimeType;
};

enum class TWebDirectoryAction { dirInclude, dirExclude };

// A mask over the request's folder written with "\" separators, beginning and ending with
// "\" ("\" alone for the root). Masks use MatchesPathPattern.
struct TWebDirectory {
  TWebDirectoryAction DirectoryAction;
  std::string DirectoryMask;
};

// css, js, png, htm/html, jpg/jpeg/jpe, gif with their content types.
std::vector<TWebFileExtension> DefaultWebFileExtensions();
// Include "*", then exclude "\templates\*": everything but the page templates.
std::vector<TWebDirectory> DefaultWebDirectories();

class TWebFileDispatcher {
public:
  // Runs once the file's full path is known and before the file is looked at, so it may
  // create or replace the file, or name another one in the root to serve instead. It may
  // throw; the failure then ends the request (the caller answers it with its error page) and
  // no file is served.
  using TBeforeDispatchEvent =
      std::function<void(std::filesystem::path& fileName, const TWebRequest& request, TWebResponse& response)>;

  // `rootDirectory` is made absolute and normal once, here; files are looked up below it.
  explicit TWebFileDispatcher(const std::filesystem::path& rootDirectory);

  const std::filesystem::path& RootDirectory() const { return FRootDirectory; }

  std::vector<TWebFileExtension> WebFileExtensions = DefaultWebFileExtensions();
  std::vector<TWebDirectory> WebDirectories = DefaultWebDirectories();
  TBeforeDispatchEvent OnBeforeDispatch;

  // False when the request is not one for a file (method not GET/HEAD, extension not listed,
  // a ".." segment, a name beginning with "." (dot-files and dot-folders), a NUL, a folder
  // refused by the rules); the response is then untouched.
  // True when answered: the file (200), 404 when it is missing, not a regular file or reached
  // through a link that leads out of the root, or 304.
  // "\" in the path counts as a folder separator; empty and "." segments are dropped before
  // the folder rules see the path, so "//templates/x.html" is refused like "/templates/x.html".
  // Symbolic links are followed only while they stay below the root, so a link in the root
  // folder to a file in it works and one to anything else is not found. Throws
  // std::system_error when an existing file cannot be opened or read, and whatever
  // OnBeforeDispatch throws.
  bool DispatchRequest(const TWebRequest& request, TWebResponse& response) const;

  // The content type for a file name by its extension, or empty when it is not served.
  std::string_view MimeTypeFor(std::string_view fileName) const;

private:
  bool FolderAllowed(std::string_view folder) const;
  bool InsideRoot(const std::filesystem::path& file) const;

  std::filesystem::path FRootDirectory;
};

}  // namespace corvalis::http
