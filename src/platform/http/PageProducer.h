#pragma once
// Pages made from a template file whose "<#name a=b ...>" tags a handler replaces.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalis::http {

// A tag's parameters in the order written; names as written, values without their quotes.
using TagParams = std::vector<std::pair<std::string, std::string>>;

// Value of the first parameter of that name (ASCII case ignored), or empty.
std::string_view TagParamValue(const TagParams& params, std::string_view name);

// The handler's text replaces the whole tag; it is UTF-8 and copied as it is.
using THTMLTagEvent = std::function<std::string(std::string_view tagName, const TagParams& params)>;

// Copies `text` with every tag replaced by the handler's text (no handler: tags vanish).
// A tag is "<#", its name (up to a blank or ">"), blank-separated parameters "name=value"
// or "name", and ">". A value may be quoted with " or '; the quotes are dropped, and blanks
// or ">" inside them belong to the value. Any other "<" is plain text. A "<#" without its
// closing ">" runs to the end of the text, which is then copied unchanged.
std::string ExpandTags(std::string_view text, const THTMLTagEvent& onTag);

// The template file could not be opened or read; the message names the file.
class ETemplateOpenError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TPageProducer {
public:
  // A relative `htmlFile` is taken relative to `baseDirectory` (the program's folder),
  // never to the working folder.
  TPageProducer(std::filesystem::path htmlFile, const std::filesystem::path& baseDirectory);

  const std::filesystem::path& HTMLFile() const { return FHTMLFile; }

  THTMLTagEvent OnHTMLTag;

  // Reads the template afresh on every call (nothing cached, so edits show at once) and
  // returns the page in UTF-8. A file that begins with the UTF-8 byte-order mark is UTF-8
  // (the mark is dropped); any other is Windows-1252. Throws ETemplateOpenError, and
  // whatever OnHTMLTag throws.
  std::string Content() const;

private:
  std::filesystem::path FHTMLFile;
};

}  // namespace corvalis::http
