#pragma once
// Reads the [Limits] table; a wrong value throws EConfigurationError naming the file and key.
#include <filesystem>

#include <toml++/toml.h>

#include "host/Limits.h"

namespace corvalis::host {

TLimits ReadLimits(const toml::table& root, const std::filesystem::path& file);

}  // namespace corvalis::host
