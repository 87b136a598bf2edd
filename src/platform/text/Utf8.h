#pragma once
// UTF-8 text with room for lone UTF-16 surrogates.
//
// Text is UTF-8 in std::string everywhere. The wire protocol works on UTF-16 code units, so a
// string may carry a lone surrogate (a "\uD800" escape, or half of a pair that an operation on
// code units split). Such a surrogate is kept as its generalized 3-byte UTF-8 form (ED A0 80 ..
// ED BF BF, the WTF-8 convention): every valid UTF-8 text stays as it is, and the writer turns
// the 3-byte form back into the same "\uXXXX" escape. A high surrogate directly followed by a low
// one in this form denotes the same pair as the 4-byte form and is written identically.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvalis::text {

// Appends a code point (0 .. 10FFFF, surrogates included) in (generalized) UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// True when text is strict UTF-8 (no surrogates, no overlong forms, nothing past 10FFFF).
bool IsValidUtf8(std::string_view text);

// Decodes one code point at text[pos] and advances pos. Accepts the 3-byte surrogate form.
// An ill-formed byte yields U+FFFD and advances by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);

// UTF-16 code units of a text; a lone surrogate in the 3-byte form becomes that one unit.
std::u16string ToUtf16(std::string_view text);
// The same into `out`, replacing its content (its room is reused).
void ToUtf16(std::string_view text, std::u16string& out);
// UTF-8 of UTF-16 code units; pairs become 4-byte forms, lone surrogates the 3-byte form.
std::string FromUtf16(std::u16string_view units);

}  // namespace corvalis::text
