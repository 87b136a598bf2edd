/*
 * Turns the method server's list of classes into JSON metadata: one row for a class, a method or a
 * parameter, in the order in which the server holds them. The row methods walk FServer.Classes()
 * afresh on each call and keep nothing between calls. MakeAdminClass publishes them through the
 * same description type that they read.
 */
#include "platform/rpc/AdminMethods.h"

namespace corvalis::rpc {
namespace {

// The comma goes in only once there is text before it, so roles "a" and "b" give "a,b" and an
// empty list gives an empty string.
std::string JoinRoles(const std::vector<std::string>& roles) {
  std::string text;
  for (const auto& role : roles) text += (text.empty() ? "" : ",") + role;
  return text;
}

}  // namespace

std::string TDSAdmin::GetPlatformName() { return "Linux"; }

std::unique_ptr<json::TJSONArray> TDSAdmin::GetServerClasses() {
  auto rows = std::make_unique<json::TJSONArray>();
  for (const auto& serverClass : FServer.Classes()) {
    auto row = std::make_unique<json::TJSONObject>();
    row->AddPair("ClassName", serverClass.ClassName);
    // Package and role are blank here, yet present, so that each row keeps the same four columns.
    row->AppendPair("PackageName", std::make_unique<json::TJSONString>(""));
    row->AppendPair("RoleName", std::make_unique<json::TJSONString>(""));
    row->AddPair("LifeCycle", std::string(LifeCycleName(serverClass.LifeCycle)));
    rows->Add(std::move(row));
  }
  return rows;
}

std::unique_ptr<json::TJSONArray> TDSAdmin::GetServerMethods() {
  auto rows = std::make_unique<json::TJSONArray>();
  for (const auto& serverClass : FServer.Classes()) {
    for (const auto& method : serverClass.Methods) {
      auto row = std::make_unique<json::TJSONObject>();
      row->AddPair("MethodAlias", method.FullName());
      // Only the authorized roles are listed; a method's denied roles do not show in its row.
      row->AppendPair("RoleName", std::make_unique<json::TJSONString>(JoinRoles(method.Roles.AuthorizedRoles)));
      row->AddPair("ServerClassName", method.ClassName);
      row->AddPair("MethodName", method.MethodName);
      rows->Add(std::move(row));
    }
  }
  return rows;
}

std::unique_ptr<json::TJSONArray> TDSAdmin::GetServerMethodParameters() {
  auto rows = std::make_unique<json::TJSONArray>();
  auto add = [&](const TDSMethod& method, const std::string& name, const std::string& type, int direction) {
    auto row = std::make_unique<json::TJSONObject>();
    row->AddPair("MethodAlias", method.FullName());
    row->AddPair("ServerClassName", method.ClassName);
    row->AddPair("MethodName", method.MethodName);
    row->AddPair("Name", name);
    row->AddPair("ParameterTypeName", type);
    row->AddPair("ParameterDirection", std::make_unique<json::TJSONNumber>(direction));
    rows->Add(std::move(row));
  };
  for (const auto& serverClass : FServer.Classes()) {
    for (const auto& method : serverClass.Methods) {
      for (const auto& parameter : method.Parameters) add(method, parameter.Name, parameter.TypeName, kParameterIn);
      // The result follows the parameters as one more row: two parameters and a result give
      // directions 1, 1 and 4. A method with neither adds no row.
      if (!method.ResultTypeName.empty()) add(method, "ReturnParameter", method.ResultTypeName, kParameterReturn);
    }
  }
  return rows;
}

// The factory captures the server by reference and each TDSAdmin keeps that reference, so the
// server must outlive both the returned class and the instances made from it.
TDSServerClass MakeAdminClass(const TDSServer& server) {
  TDSServerClass admin{"DSAdmin",
                       TDSLifeCycle::Session,
                       [&server] { return std::static_pointer_cast<void>(std::make_shared<TDSAdmin>(server)); },
                       {}};
  AddMethod(admin, &TDSAdmin::GetPlatformName, "GetPlatformName", {});
  AddMethod(admin, &TDSAdmin::GetServerClasses, "GetServerClasses", {});
  AddMethod(admin, &TDSAdmin::GetServerMethods, "GetServerMethods", {});
  AddMethod(admin, &TDSAdmin::GetServerMethodParameters, "GetServerMethodParameters", {});
  return admin;
}

}  // namespace corvalis::rpc
