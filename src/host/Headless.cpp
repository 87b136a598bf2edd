#include "host/Headless.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/ServiceLog.h"
#include "platform/log/Logger.h"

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

// What a reload tells: the refusal and its problems as errors, keys waiting for a restart as
// warnings, the keys it changed as a notice.
void LogReload(const std::vector<std::string>& lines) {
  const bool refused = !lines.empty() && lines.front().find("reload refused") != std::string::npos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (refused) log::Error(lines[i]);
    else if (i + 1 < lines.size()) log::Warning(lines[i]);
    else log::Notice(lines[i]);
  }
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHeadless(TApplication& application, int port, const TServiceNotifier& notifier) {
  try {
    application.StartListener(port);
  } catch (const http::EBindError& e) {
    log::Error(e.what());
    if (!e.Where().empty()) log::Error("cannot listen on " + e.Where());
    return 1;
  } catch (const std::exception& e) {
    log::Error(e.what());
    return 1;
  }
  auto& listener = application.Listener();
  const auto bindings = listener.Bindings();
  for (const bool tls : {false, true}) {
    const std::string where = ListenText(bindings, tls);
    if (!where.empty())
      std::cout << "CorvalisWS listening on " << where
                << (listener.Adopted() ? " (socket from the service manager)" : "") << std::endl;
  }
  const std::string started = StartLine(application.Running(), bindings);
  log::Notice(started);
  notifier.Ready("serving");
  const sigset_t set = StopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) == 0 && signal == SIGHUP) {
    notifier.Reloading();
    LogReload(application.Reload());
    notifier.Ready("serving");
  }
  notifier.Stopping();
  log::Notice(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
              ": requests in progress may finish");
  if (!application.DrainAndStopListener()) {
    // Calls that outlive the shutdown time (a database that does not answer) must not keep the
    // process: their threads cannot be joined, so the program ends without unwinding.
    log::Warning("corvalis-ws: requests still running at the end of the shutdown time; stopping anyway");
    std::cout.flush();
    std::_Exit(0);
  }
  log::Notice("stopped");
  return 0;
}

}  // namespace corvalis::host
