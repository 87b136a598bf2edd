#pragma once
// The peak resident memory of a process (VmHWM) above where it stood when the measure began:
// the peak is reset first (clear_refs "5"), so each measure sees its own peak only. Another
// process gives freed memory back on its own schedule (the server: a second after its last
// request), so wait for that before measuring it.
#include <malloc.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace corvalis::testing {

// Under a sanitizer the process's memory is the sanitizer's (shadow memory, freed blocks held
// in quarantine): a peak then says nothing about the code, and bounds on it are not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPeakMemoryMeaningful = false;
#else
inline constexpr bool kPeakMemoryMeaningful = true;
#endif

// A /proc/<pid>/status field in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline long long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

class TPeakMemory {
public:
  explicit TPeakMemory(pid_t pid = 0) : FPid(pid) {
    if (!pid) malloc_trim(0);  // what earlier work freed no longer counts as resident
    std::ofstream(("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/clear_refs").c_str()) << "5";
    FStart = StatusKiB(pid, "VmRSS");
  }
  // MiB the peak rose above the start.
  double RiseMiB() const { return static_cast<double>(StatusKiB(FPid, "VmHWM") - FStart) / 1024.0; }

private:
  pid_t FPid;
  long long FStart;
};

}  // namespace corvalis::testing
