#pragma once
// The life of one activation (ListenerRuntime.h) once its acceptors accept: its threads
// start, and it ends by a stop, after a drain or without one. THttpListener calls these from
// the thread that activates it, never from one of the runtime's own threads (a stop joins
// them). Nothing throws but what starting a thread throws.
#include <chrono>

#include "platform/http/HttpListener.h"

namespace corvalis::http {

// Starts the I/O threads and the lane apart's thread.
void RunThreads(THttpListener::Runtime& runtime);
// Stops accepting, closes the connections with no request in progress and waits for those
// left: a connection accepted just before gets a second for its first request, and requests
// already read run to their reply. True once none is left; false when some were still running
// after `limit`. The runtime stays as it is either way (Stop ends it).
bool DrainRuntime(THttpListener::Runtime& runtime, std::chrono::milliseconds limit);
// Stops accepting, closes every connection, waits for running checks and dispatches (their
// replies go nowhere), then stops and joins every thread. The runtime may then be destroyed.
void StopRuntime(THttpListener::Runtime& runtime);

}  // namespace corvalis::http
