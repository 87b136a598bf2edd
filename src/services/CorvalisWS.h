#pragma once
// TCorvalisWS: the development menu data module. Its connection opens on first use.
#include <string>

namespace corvalis::services {

class TCorvalisWS {
public:
  // Returns Value unchanged.
  std::string EchoString(const std::string& Value);
  // Returns Value with its UTF-16 code units in reverse order; a character outside the Basic
  // Multilingual Plane comes back as its two surrogates swapped, each kept alone.
  std::string ReverseString(const std::string& Value);
};

}  // namespace corvalis::services
