// Memory held per open session: opens 100,000 sessions and reports the growth of the
// process's resident set and heap.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/rpc/SessionManager.h"

namespace {
// Reads the VmRSS line of the Linux status file; stol skips the padding before the number and
// stops at the unit after it. Returns 0 when there is no such line.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
}  // namespace

int main() {
  constexpr int kSessions = 100000;
  corvalis::rpc::TDSSessionManager sessions(corvalis::rpc::kSessionTimeout, std::chrono::seconds(30),
                                            {kSessions, kSessions});
  const long residentBefore = ResidentKiB();
  const auto heapBefore = mallinfo2().uordblks;
  for (int i = 0; i < kSessions; ++i) {
    auto session = sessions.CreateSession("CorvalisDesktopApplication");
    session->UserRoles.push_back("application");
    sessions.Add(session);
  }
  // Both readings are taken while the manager is still in scope with its sessions added. The heap
  // figure is already in bytes, whereas the resident one is in KiB, hence the 1024 below.
  const auto heap = mallinfo2().uordblks - heapBefore;
  const long resident = ResidentKiB() - residentBefore;
  std::printf("%d sessions: heap %.0f bytes/session, resident %.0f bytes/session\n", kSessions,
              static_cast<double>(heap) / kSessions, resident * 1024.0 / kSessions);
}
