#pragma once
// corvalis-ws --print-config: the configuration a start would use, as TOML that reads back the
// same — every declared key, with its value or its default, passwords and hashes masked.
#include <string>

#include "host/ConfigSchema.h"
#include "host/Configuration.h"

namespace corvalis::host {

// The text that replaces a secret that is set.
inline constexpr const char* kMasked = "********";

// A value as TOML writes it ("text" escaped, 12, true, ["a", "b"]); empty for none.
std::string TomlValue(const TConfigValue& value);

// Every section and key of the schema in its order; a key without a value and without a
// default is written as a comment.
std::string PrintConfiguration(const TConfiguration& configuration);

}  // namespace corvalis::host
