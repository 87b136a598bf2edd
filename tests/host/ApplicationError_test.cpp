/*
 * Pins the exact text of the application error message, both from separate parts and from an
 * exception object, down to its CRLF line ends.
 */
#include "host/ApplicationError.h"

#include <gtest/gtest.h>

#include "platform/db/DatabaseConnection.h"

namespace corvalis::host {
namespace {

TEST(ApplicationError, AddsTheFinalPeriodOnlyWhenMissing) {
  // The address is printed as sixteen hex digits, so 0x1234 comes out as 0000000000001234.
  const void* address = reinterpret_cast<const void*>(0x1234);
  EXPECT_EQ(FormatApplicationError("EDatabaseError", "corvalis-ws", address, "unable to open database file"),
            "Exception EDatabaseError in module corvalis-ws at 0000000000001234.\r\nunable to open database file.\r\n");
  EXPECT_EQ(FormatApplicationError("E", "m", address, "ends with a period."),
            "Exception E in module m at 0000000000001234.\r\nends with a period.\r\n");
}

TEST(ApplicationError, NamesTheExceptionClassWithoutNamespaces) {
  // The address is not fixed in this form, so only the text on either side of it is compared.
  const std::string text = FormatApplicationError(db::EDatabaseError("refused"), "corvalis-ws");
  EXPECT_TRUE(text.starts_with("Exception EDatabaseError in module corvalis-ws at ")) << text;
  EXPECT_TRUE(text.ends_with(".\r\nrefused.\r\n")) << text;
}

}  // namespace
}  // namespace corvalis::host
