#pragma once
// Windows-1252, the code page of Ansi text in binary storage streams.
#include <string>
#include <string_view>

namespace corvalis::db {

// Every byte becomes one character: 0x80..0x9F by the code page's table (its five undefined
// bytes as the C1 controls of the same number, as Windows converts them), the rest as Latin-1.
std::string AnsiToUtf8(std::string_view bytes);

// The reverse; a character the code page cannot hold becomes "?" (one per UTF-16 code unit),
// as the desktop platform's own conversion does.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace corvalis::db
