#pragma once
// Method tables for the tests of what is written from a server's table (JavaScript proxy,
// OpenAPI document): classes and methods as published, with nothing behind them to call.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rpc/MethodServer.h"

namespace corvalis::testing {

// A published class whose instances are never made.
inline rpc::TDSServerClass& AddClass(rpc::TDSServer& server, std::string name, rpc::TDSLifeCycle lifeCycle) {
  return server.AddServerClass(std::move(name), lifeCycle, [] { return std::shared_ptr<void>(); });
}

// A method of `serverClass` with its parameters and result type as published, without Invoke.
inline void AddMethod(rpc::TDSServerClass& serverClass, std::string name, std::vector<rpc::TDSParameter> parameters,
                      std::string resultType = "string") {
  rpc::TDSMethod method;
  method.ClassName = serverClass.ClassName;
  method.MethodName = std::move(name);
  method.Parameters = std::move(parameters);
  method.ResultTypeName = std::move(resultType);
  serverClass.Methods.push_back(std::move(method));
}

}  // namespace corvalis::testing
