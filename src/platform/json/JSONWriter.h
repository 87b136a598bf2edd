#pragma once
// The compact JSON text of a value: the one form that goes on the wire.
//
// No white space; members in insertion order; pure ASCII. In strings '"', '\', '/', backspace,
// tab, LF, FF and CR become \" \\ \/ \b \t \n \f \r; every other character below 32 or above
// 127 becomes \u and four upper-case hex digits of its UTF-16 code unit, so a character beyond
// the Basic Multilingual Plane gives the escapes of its two surrogates and a lone surrogate
// (3-byte form) its own escape. A byte that is no part of well-formed UTF-8 is written as
// \uFFFD. Numbers are written with their text; a number without a JSON text (a non-finite
// double) is written as null.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/JSONValue.h"

namespace corvalis::json {

std::string ToJSON(const TJSONValue& value);
// Appends the text to out (the form for building larger replies without copies).
void AppendJSON(std::string& out, const TJSONValue& value);
// Appends a string literal, quotes included.
void AppendJSONString(std::string& out, std::string_view text);
// The most bytes WriteJSONString takes for a text of `size` bytes: the quotes and at most six
// characters per byte (a byte that needs a \u escape of its own).
constexpr std::size_t JSONStringRoom(std::size_t size) { return 6 * size + 2; }
// Writes a string literal, quotes included, at dest, which has JSONStringRoom(text.size())
// bytes of room; returns the end of the literal. The same text as AppendJSONString, for
// writers that keep their own buffer (bytes of that room past the end may be overwritten).
char* WriteJSONString(char* dest, std::string_view text);
// Appends a piece of a string literal's content, escaped, without quotes: for a literal written
// in pieces, each piece ending between two characters.
void AppendJSONStringPiece(std::string& out, std::string_view text);

}  // namespace corvalis::json
