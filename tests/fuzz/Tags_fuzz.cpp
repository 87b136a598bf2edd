// libFuzzer target for the page producer's tag scanner, on the template text as the producer
// reads it (Windows-1252 decoded, or UTF-8 after a byte-order mark). Text without "<#" comes
// out unchanged; a handler that gives nothing never makes a page longer; every tag the handler
// sees has a name without blanks or ">".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/PageProducer.h"
#include "platform/text/Windows1252.h"

using namespace corvalis::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text =
      raw.starts_with("\xEF\xBB\xBF") ? std::string(raw.substr(3)) : corvalis::text::Windows1252ToUtf8(raw);
  const auto empty = ExpandTags(text, [](std::string_view name, const TagParams&) {
    if (name.find_first_of(" >") != std::string_view::npos) std::abort();
    return std::string();
  });
  if (empty.size() > text.size()) std::abort();
  if (text.find("<#") == std::string::npos && empty != text) std::abort();
  ExpandTags(text, [](std::string_view name, const TagParams& params) {
    std::string out = "[" + std::string(name);
    for (const auto& [key, value] : params) out += " " + key + "=" + value;
    return out + "]";
  });
  return 0;
}
