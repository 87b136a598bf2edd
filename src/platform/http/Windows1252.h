#pragma once
// Windows-1252 ("ANSI" on Western Windows systems), the encoding of template files that do
// not begin with the UTF-8 byte-order mark.
#include <string>
#include <string_view>

namespace corvalis::http {

// Every byte becomes one character: 0x80..0x9F by the code page's table, the five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the C1 controls of the same
// number, as Windows converts them; all other bytes as Latin-1.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace corvalis::http
