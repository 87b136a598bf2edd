#pragma once
// Windows-1252 ("ANSI" on Western Windows systems): the code page of Ansi text in binary
// storage streams and of template files that do not begin with the UTF-8 byte-order mark.
#include <string>
#include <string_view>

namespace corvalis::text {

// Every byte becomes one character: 0x80..0x9F by the code page's table (its five undefined
// bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D as the C1 controls of the same number, as Windows
// converts them), all other bytes as Latin-1.
std::string Windows1252ToUtf8(std::string_view bytes);
// The reverse; a character the code page cannot hold becomes "?" (one per UTF-16 code unit),
// as the desktop platform's own conversion does.
std::string Utf8ToWindows1252(std::string_view text);
// The same into `out`, replacing its content (its room is reused).
void Utf8ToWindows1252(std::string_view text, std::string& out);

}  // namespace corvalis::text
