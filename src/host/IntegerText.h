#pragma once
// The conversion of the port field's text to an integer, with the platform's rules:
// leading blanks, an optional sign, then decimal digits or hexadecimal digits after "$",
// "x" or "0x" (either case); nothing may follow the digits; the value must fit 32 bits signed.
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalis::host {

class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws EConvertError "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);

}  // namespace corvalis::host
