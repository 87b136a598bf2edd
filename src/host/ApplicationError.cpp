/*
 * Turns an exception, or its separate parts, into the text of a failure report; the exception
 * overload works out the class name and hands it to the other.
 */
#include "host/ApplicationError.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace corvalis::host {

std::string FormatApplicationError(std::string_view className, std::string_view moduleName, const void* address,
                                   std::string_view message) {
  char hex[32];
  // Pads to 16 upper-case hex digits: 0x4A10 prints as 0000000000004A10.
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  std::string text = "Exception " + std::string(className) + " in module " + std::string(moduleName) + " at " + hex +
                     ".\r\n" + std::string(message);
  if (!message.ends_with('.')) text += '.';
  return text + "\r\n";
}

std::string FormatApplicationError(const std::exception& e, std::string_view moduleName) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free. If it fails, the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : typeid(e).name();
  // Cuts after the last "::", so std::runtime_error becomes runtime_error; a name without one
  // stays whole.
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  // The failing code address is not kept by C++ exceptions; the thrown object's type stands in.
  return FormatApplicationError(name, moduleName, &typeid(e), e.what());
}

}  // namespace corvalis::host
