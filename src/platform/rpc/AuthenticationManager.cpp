/*
 * Splits Basic credentials and answers who may enter and what they may call. Both decisions travel
 * through a bool that an optional handler can change; the manager itself stores nothing between
 * calls.
 */
#include "platform/rpc/AuthenticationManager.h"

#include "platform/rpc/PasswordHash.h"
#include "platform/text/AsciiText.h"
#include "platform/text/Base64.h"

namespace corvalis::rpc {

TBasicCredentials ParseBasicCredentials(std::string_view authorization) {
  if (!authorization.starts_with("Basic")) return {};
  const std::string_view rest = text::Trim(authorization.substr(5));
  const auto bytes = text::DecodeBase64(rest);
  if (!bytes) return {};
  const std::string text(bytes->begin(), bytes->end());
  // The first colon divides, so "ann:a:b" gives user "ann" and password "a:b".
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

bool TDSAuthenticationManager::Authenticate(const std::string& user, const std::string& password,
                                            std::vector<std::string>& userRoles) const {
  // Starts as false, so a handler must set it to let the user in.
  bool valid = false;
  if (OnUserAuthenticate) OnUserAuthenticate("datasnap", "rest/", user, password, valid, userRoles);
  return valid;
}

bool TDSAuthenticationManager::Authorize(const std::string& methodAlias, const std::string& userName,
                                         const std::vector<std::string>& userRoles,
                                         const TRoleAuth& restriction) const {
  bool valid = RolesAllow(restriction, userRoles);
  // The handler's word is final: it can turn a refusal by roles into a permission and the reverse.
  // The pointers refer to the caller's lists.
  if (OnUserAuthorize)
    OnUserAuthorize({methodAlias, userName, &userRoles, &restriction.AuthorizedRoles, &restriction.DeniedRoles}, valid);
  return valid;
}

std::string NotAuthorizedMessage(std::string_view userName) {
  return std::string(userName) + " is not authorized to perform the requested action.";
}

}  // namespace corvalis::rpc
