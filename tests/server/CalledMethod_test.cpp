/*
 * Checks that the method name read from a request's verb and path is the one the dispatcher would
 * resolve, spelled as published whatever the letter case of the path.
 */
#include "server/CalledMethod.h"

#include <gtest/gtest.h>

#include "Accounts.h"
#include "server/ServerContainerUnit1.h"
#include "support/WebRequests.h"

namespace corvalis::server {
namespace {

TEST(CalledMethod, NamesTheMethodAsTheDispatcherResolvesIt) {
  const TRemoteAccounts accounts = testing::DefaultAccounts();
  TServerContainer1 container{accounts};
  const struct {
    const char* Method;
    const char* Target;
    // Empty where the request resolves to no method. A POST puts "update" before a plain name, so
    // EchoString is not found, while the name in escaped quotes is taken as it stands.
    const char* Name;
  } cases[] = {
      {"GET", "/datasnap/rest/TCorvalisWS/EchoString/x", "TCorvalisWS.EchoString"},
      {"GET", "/DataSnap/REST/tcorvalisws/ECHOSTRING/x/y", "TCorvalisWS.EchoString"},
      {"GET", "/datasnap/rest/TCorvalisFiscal/NCM", "TCorvalisFiscal.NCM"},
      {"POST", "/datasnap/rest/TCorvalisWS/%22EchoString%22", "TCorvalisWS.EchoString"},
      {"POST", "/datasnap/rest/TCorvalisWS/EchoString", ""},  // "updateEchoString": none
      {"GET", "/datasnap/rest/DSAdmin/GetPlatformName", "DSAdmin.GetPlatformName"},
      {"GET", "/datasnap/rest/TCorvalisWS/Invented/x", ""},
      {"GET", "/datasnap/rest/TCorvalisWS", ""},
      {"GET", "/datasnap/rest/TCorvalisWS/", ""},
      {"GET", "/datasnap/other/TCorvalisWS/EchoString/x", ""},
      {"GET", "/", ""},
  };
  // The requests carry no headers: naming the method takes no credentials.
  for (const auto& c : cases)
    EXPECT_EQ(CalledMethod(container.MethodServer(), corvalis::testing::WebRequest(c.Method, c.Target, {})), c.Name)
        << c.Method << " " << c.Target;
}

}  // namespace
}  // namespace corvalis::server
