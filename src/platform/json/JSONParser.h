#pragma once
// Reads JSON text into the value model.
//
// Strict RFC 8259 syntax (no comments, no trailing commas), one value per text, white space
// around it allowed. Members keep their document order and repeated names; numbers keep their
// text. "\uXXXX" escapes are decoded, and an escape of a lone surrogate is kept as that
// surrogate (3-byte form, see Utf8.h) so it survives to the wire unchanged. Raw text must be
// well-formed UTF-8. Nesting deeper than kMaxJSONDepth is refused.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "platform/json/JSONValue.h"

namespace corvalis::json {

// Arrays and objects nested deeper than this are refused: bounded stack and memory for
// untrusted input, far above any document this system exchanges.
inline constexpr std::size_t kMaxJSONDepth = 128;

class EJSONParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A text holding more values (scalars, arrays and objects each count one) than the limit it is
// parsed with. Each value costs a bounded amount of memory beside its text, so the limit bounds
// what a parse can take whatever the text's size.
class EJSONTooManyValues : public EJSONParseError {
public:
  using EJSONParseError::EJSONParseError;
};

// The value of text; EJSONParseError with the offset and the reason when text is no JSON,
// EJSONTooManyValues once it holds more than maxValues values.
std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, std::size_t maxValues = static_cast<std::size_t>(-1));

}  // namespace corvalis::json
