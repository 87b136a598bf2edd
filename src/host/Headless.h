#pragma once
#include "host/Application.h"
#include "host/ServiceNotifier.h"

namespace corvalis::host {

// Blocks SIGINT, SIGTERM and SIGHUP in every thread; call before any thread is started.
void BlockStopSignals();

// Starts the listener on the port, prints where it listens, logs the start and tells the
// service manager it is ready; waits for SIGINT/SIGTERM (SIGHUP reloads, logging what changed),
// then stops accepting, lets the requests in progress finish within the shutdown time and
// stops as the window's Stop does; past the shutdown time it ends the process at once.
// Returns the exit code.
int RunHeadless(TApplication& application, int port, const TServiceNotifier& notifier);

}  // namespace corvalis::host
