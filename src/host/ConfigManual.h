#pragma once
// corvalis-ws.toml(5), written from the configuration schema at build time (corvalis-ws
// --print-schema-man), so that the page documents exactly the keys the program reads.
#include <string>

namespace corvalis::host {

// The page in man(7) form for this version: every section and key with its type, bounds, default, when a change
// takes effect and its description.
std::string ConfigManualPage();

}  // namespace corvalis::host
