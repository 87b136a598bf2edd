#pragma once
// curl as the client where the tests need TLS or a real user agent: its output is what the
// caller asked for (body, then what -w writes), errors included.
#include <cstdio>
#include <string>

namespace corvalis::e2e {

inline std::string Curl(const std::string& arguments) {
  std::string output;
  FILE* pipe = ::popen(("curl -s --max-time 60 " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[65536];
  while (const auto size = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, size);
  ::pclose(pipe);
  return output;
}

}  // namespace corvalis::e2e
