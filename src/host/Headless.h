#pragma once
#include "host/Application.h"

namespace corvalis::host {

// Blocks SIGINT, SIGTERM and SIGHUP in every thread; call before any thread is started.
void BlockStopSignals();

// Starts the listener on the port, prints the address, waits for SIGINT/SIGTERM (SIGHUP opens
// the access log file again), then stops
// accepting, lets the requests in progress finish within the shutdown time and stops as the
// window's Stop does; past the shutdown time it ends the process at once. Returns the exit code.
int RunHeadless(TApplication& application, int port);

}  // namespace corvalis::host
