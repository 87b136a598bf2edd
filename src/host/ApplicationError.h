#pragma once
// The text of the start-up failure report:
//   "Exception <class> in module <module> at <address>.\r\n<message>[.]\r\n"
// The "." is added unless the message already ends with one.
#include <exception>
#include <string>
#include <string_view>

namespace corvalis::host {

// The module named in the report: the program file.
inline constexpr const char* kProgramName = "corvalis-ws";

std::string FormatApplicationError(std::string_view className, std::string_view moduleName, const void* address,
                                   std::string_view message);

// The same for a caught exception: its class name without namespaces.
std::string FormatApplicationError(const std::exception& e, std::string_view moduleName);

}  // namespace corvalis::host
