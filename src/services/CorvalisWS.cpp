#include "services/CorvalisWS.h"

#include <algorithm>

#include "platform/json/Utf8.h"

namespace corvalis::services {

std::string TCorvalisWS::EchoString(const std::string& Value) { return Value; }

std::string TCorvalisWS::ReverseString(const std::string& Value) {
  std::u16string units = json::ToUtf16(Value);
  std::reverse(units.begin(), units.end());
  return json::FromUtf16(units);
}

}  // namespace corvalis::services
