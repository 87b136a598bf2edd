#pragma once
// The open files the process needs for its connection ceiling ([Limits] MaxConnections).
#include <cstddef>
#include <filesystem>

namespace corvalis::host {

// Raises the soft limit that far, or throws EConfigurationError saying what to set when the
// hard limit is lower.
void EnsureDescriptorLimit(std::size_t maxConnections, const std::filesystem::path& configFile);

}  // namespace corvalis::host
