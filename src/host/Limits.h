#pragma once
// The ceilings and timeouts of the service, from the configuration's [Limits] table; every
// key is optional and has the default of the structure it fills.
#include <filesystem>

#include "platform/http/ListenerSettings.h"
#include "platform/rpc/MethodServer.h"
#include "platform/rpc/ReplyCache.h"
#include "platform/rpc/SessionManager.h"
#include "server/CredentialGate.h"
#include "services/CorvalisWS.h"

namespace corvalis::host {

struct TLimits {
  http::TListenerSettings Listener;
  rpc::TSessionLimits Sessions;
  server::TCredentialGateSettings Credentials;
  std::size_t BodyValuesPerParameter = rpc::kDefaultBodyValuesPerParameter;
  services::TDeltaLimits Delta;
  rpc::TReplyCacheSettings ReplyCache;
};

// The open files the process needs for its connection ceiling: raises the soft limit that
// far, or throws EConfigurationError saying what to set when the hard limit is lower.
void EnsureDescriptorLimit(std::size_t maxConnections, const std::filesystem::path& configFile);

}  // namespace corvalis::host
