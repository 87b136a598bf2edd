#pragma once
// Base64 (standard alphabet, padded) as the dataset and delta lists carry it: the desktop
// platform breaks the text into lines of 76 characters separated by CR LF.
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalis::rpc {

class EBase64Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Lines of 76 characters joined by CR LF (no line break after the last).
std::string Base64EncodeLines(std::string_view bytes);

// Ignores CR, LF, tabs and blanks anywhere; anything else outside the alphabet, a bad length
// or misplaced padding raises EBase64Error.
std::string Base64Decode(std::string_view text);

}  // namespace corvalis::rpc
