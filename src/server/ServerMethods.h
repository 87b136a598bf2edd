#pragma once
#include "platform/db/DatabaseConnection.h"
#include "platform/rpc/MethodServer.h"

namespace corvalis::server {

// Adds the published classes and their methods to the method server, one line per method.
// Every instance the method server creates connects with `database`. The fiscal methods'
// replies are kept in one cache (rpc/ReplyCache.h) keyed on the state of `database`
// (services/FiscalDataState.h).
void RegisterServerMethods(rpc::TDSServer& server, const db::ConnectionParams& database,
                           const rpc::TReplyCacheSettings& replyCache = {});

}  // namespace corvalis::server
