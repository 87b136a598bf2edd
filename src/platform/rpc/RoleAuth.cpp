/*
 * Turns comma-separated role lists into a restriction and tests a session's roles against it. Both
 * lists go through the same splitter, and names are compared only when a call is checked, so they
 * keep the case they were written in.
 */
#include "platform/rpc/RoleAuth.h"

#include <algorithm>

#include "platform/text/AsciiText.h"

namespace corvalis::rpc {
namespace {

std::vector<std::string> SplitRoles(std::string_view list) {
  std::vector<std::string> roles;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view role = list.substr(0, comma);
    while (!role.empty() && role.front() == ' ') role.remove_prefix(1);
    while (!role.empty() && role.back() == ' ') role.remove_suffix(1);
    // Blank items vanish: " admin, ,ops" gives "admin" and "ops", and a list of only blanks and
    // commas counts as no restriction.
    if (!role.empty()) roles.emplace_back(role);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return roles;
}

bool AnyShared(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& role) {
    return std::any_of(b.begin(), b.end(), [&](const std::string& other) { return text::SameTextAscii(role, other); });
  });
}

}  // namespace

TRoleAuth RoleAuth(std::string_view authorized, std::string_view denied) {
  return TRoleAuth{SplitRoles(authorized), SplitRoles(denied)};
}

bool RolesAllow(const TRoleAuth& restriction, const std::vector<std::string>& sessionRoles) {
  if (restriction.AuthorizedRoles.empty() && restriction.DeniedRoles.empty()) return true;
  if (sessionRoles.empty()) return false;
  if (AnyShared(sessionRoles, restriction.DeniedRoles)) return false;
  // With only denied roles listed, nothing can match here, so every session is refused.
  return AnyShared(sessionRoles, restriction.AuthorizedRoles);
}

}  // namespace corvalis::rpc
