#include "host/Headless.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace corvalis::host {
namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // not a stop: the configuration is read again
  return set;
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHeadless(TApplication& application, int port) {
  try {
    application.StartListener(port);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  const auto& listener = application.Listener();
  if (listener.Adopted()) {
    for (const auto& [number, tls] : application.AdoptedPorts())
      std::cout << "CorvalisWS listening on " << (tls ? "https" : "http") << "://localhost:" << number
                << "/ (socket from the service manager)" << std::endl;
  } else {
    if (listener.HttpEnabled()) std::cout << "CorvalisWS listening on http://localhost:" << port << "/" << std::endl;
    if (listener.HttpsPort())
      std::cout << "CorvalisWS listening on https://localhost:" << listener.HttpsPort() << "/" << std::endl;
  }
  const sigset_t set = StopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) == 0 && signal == SIGHUP) {
    std::string report;  // one write, so that the lines of one reload stay together
    for (const auto& line : application.Reload()) report += line + "\n";
    std::cerr << report << std::flush;
  }
  if (!application.DrainAndStopListener()) {
    // Calls that outlive the shutdown time (a database that does not answer) must not keep the
    // process: their threads cannot be joined, so the program ends without unwinding.
    std::cerr << "corvalis-ws: requests still running at the end of the shutdown time; stopping anyway" << std::endl;
    std::cout.flush();
    std::_Exit(0);
  }
  return 0;
}

}  // namespace corvalis::host
