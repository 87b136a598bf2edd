#pragma once
// A method's role restriction and the role comparison that authorizes a call.
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::rpc {

struct TRoleAuth {
  std::vector<std::string> AuthorizedRoles;
  std::vector<std::string> DeniedRoles;
};

// From comma-separated lists, as the declaration writes them; blanks around names dropped.
TRoleAuth RoleAuth(std::string_view authorized, std::string_view denied = {});

// The comparison, in order: no restriction allows; no session role denies; a denied role
// denies; an authorized role allows; anything else denies. Role names ignore ASCII case.
bool RolesAllow(const TRoleAuth& restriction, const std::vector<std::string>& sessionRoles);

}  // namespace corvalis::rpc
