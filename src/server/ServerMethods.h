#pragma once
#include "platform/db/DatabaseConnection.h"
#include "platform/rpc/MethodServer.h"

namespace corvalis::server {

// Adds the published classes and their methods to the method server, one line per method.
// Every instance the method server creates connects with `database`.
void RegisterServerMethods(rpc::TDSServer& server, const db::ConnectionParams& database);

}  // namespace corvalis::server
