#pragma once
// The authentication manager (TDSAuthenticationManager): authenticates a session once, when it
// opens, and authorizes every call against the called method's role restriction.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/RoleAuth.h"

namespace corvalis::rpc {

struct TBasicCredentials {
  std::string User;
  std::string Password;
};

// From an "Authorization" value: "Basic" (exact case), the rest trimmed and Base64-decoded,
// read as UTF-8; user before the first ":", password after it. Any other scheme, bad Base64,
// no ":" or an empty user name give empty credentials.
TBasicCredentials ParseBasicCredentials(std::string_view authorization);

struct TDSAuthorizeEventObject {
  std::string MethodAlias;  // full name of the called method
  std::string UserName;
  const std::vector<std::string>* UserRoles = nullptr;
  const std::vector<std::string>* AuthorizedRoles = nullptr;
  const std::vector<std::string>* DeniedRoles = nullptr;
};

class TDSAuthenticationManager {
public:
  using TUserAuthenticateEvent =
      std::function<void(std::string_view protocol, std::string_view context, const std::string& user,
                         const std::string& password, bool& valid, std::vector<std::string>& userRoles)>;
  using TUserAuthorizeEvent = std::function<void(const TDSAuthorizeEventObject& eventObject, bool& valid)>;

  TUserAuthenticateEvent OnUserAuthenticate;
  TUserAuthorizeEvent OnUserAuthorize;

  // Without a handler nobody is authenticated.
  bool Authenticate(const std::string& user, const std::string& password, std::vector<std::string>& userRoles) const;
  // The role comparison, then the authorize handler with its outcome.
  bool Authorize(const std::string& methodAlias, const std::string& userName, const std::vector<std::string>& userRoles,
                 const TRoleAuth& restriction) const;
};

// "%s is not authorized to perform the requested action."
std::string NotAuthorizedMessage(std::string_view userName);

}  // namespace corvalis::rpc
