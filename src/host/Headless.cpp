#include "host/Headless.h"

#include <csignal>
#include <iostream>

namespace corvalis::host {
namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHeadless(Application& application, int port) {
  try {
    application.StartListener(port);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  std::cout << "CorvalisWS listening on http://localhost:" << port << "/" << std::endl;
  const sigset_t set = StopSignals();
  int signal = 0;
  sigwait(&set, &signal);
  application.StopListener();
  return 0;
}

}  // namespace corvalis::host
