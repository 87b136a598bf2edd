/*
 * Checks the separators, date format and locale name read from a named locale, and that the
 * process-wide settings are one shared object.
 */
#include "platform/json/FormatSettings.h"

#include <gtest/gtest.h>

namespace corvalis::json {
namespace {

TEST(TFormatSettings, CLocaleGivesInvariantSeparators) {
  const TFormatSettings c = TFormatSettings::FromLocale("C");
  EXPECT_EQ(c.DecimalSeparator, ".");
  EXPECT_EQ(c.TimeSeparator, ":");
  EXPECT_EQ(c.ShortDateFormat, "mm/dd/yy");
  EXPECT_EQ(c.LocaleName, "");
}

TEST(TFormatSettings, UninstalledLocaleKeepsItsLanguageForCasing) {
  // The separator is only required to be non-empty, as its value may depend on the locales the
  // machine has.
  const TFormatSettings tr = TFormatSettings::FromLocale("tr_TR.UTF-8");
  EXPECT_EQ(tr.LocaleName, "tr_TR");
  EXPECT_FALSE(tr.DecimalSeparator.empty());
}

TEST(TFormatSettings, ProcessSettingsAreReadOnce) { EXPECT_EQ(&ProcessFormatSettings(), &ProcessFormatSettings()); }

}  // namespace
}  // namespace corvalis::json
