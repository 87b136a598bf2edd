#pragma once
// Regional settings: the separators and patterns that formatting under "the user's settings"
// uses. The process's settings come from its locale environment (LC_ALL / LC_NUMERIC /
// LC_TIME / LC_CTYPE / LANG), read once on first use and never changed afterwards; code that
// must not depend on the machine (tests, invariant formats) passes its own TFormatSettings.
#include <string>

namespace corvalis::json {

struct TFormatSettings {
  std::string DecimalSeparator = ".";
  std::string TimeSeparator = ":";
  // Delphi-style pattern ("dd/mm/yyyy"), taken from the locale's date format.
  std::string ShortDateFormat = "mm/dd/yy";
  // Locale used for linguistic letter casing, as "ll" or "ll_CC" ("pt_BR", "tr_TR");
  // empty for the language-neutral rules.
  std::string LocaleName;

  // "." and ":" with neutral casing: the settings of the "C" locale.
  static TFormatSettings Invariant();
  // Settings of a named locale ("pt_BR.UTF-8"); the empty name reads the environment. A
  // locale that is not installed yields Invariant() with LocaleName still taken from the name.
  static TFormatSettings FromLocale(const std::string& localeName);
};

// The process's settings, read from the environment once (thread-safe).
const TFormatSettings& ProcessFormatSettings();

}  // namespace corvalis::json
