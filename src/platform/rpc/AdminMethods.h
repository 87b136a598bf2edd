#pragma once
// DSAdmin: the method server's own read-only administrative class, which the invoker page and
// clients use to list what the server publishes. Results are JSON arrays of row objects.
#include "platform/rpc/MethodServer.h"

namespace corvalis::rpc {

// Parameter directions as the metadata rows give them.
inline constexpr int kParameterIn = 1;
inline constexpr int kParameterReturn = 4;

class TDSAdmin {
public:
  explicit TDSAdmin(const TDSServer& server) : FServer(server) {}

  std::string GetPlatformName();
  // ClassName, PackageName, RoleName, LifeCycle
  std::unique_ptr<json::TJSONArray> GetServerClasses();
  // MethodAlias, RoleName, ServerClassName, MethodName
  std::unique_ptr<json::TJSONArray> GetServerMethods();
  // MethodAlias, ServerClassName, MethodName, Name, ParameterTypeName, ParameterDirection
  std::unique_ptr<json::TJSONArray> GetServerMethodParameters();

private:
  const TDSServer& FServer;
};

TDSServerClass MakeAdminClass(const TDSServer& server);

}  // namespace corvalis::rpc
