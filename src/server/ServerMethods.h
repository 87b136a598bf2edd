#pragma once
#include "platform/rpc/MethodServer.h"

namespace corvalis::server {

// Adds the published classes and their methods to the method server, one line per method.
void RegisterServerMethods(rpc::TDSServer& server);

}  // namespace corvalis::server
