/*
 * Builds regional settings from the C library's locale data. Names come from the caller or the
 * environment, and the locale's strftime patterns are turned into the separators and date pattern
 * kept in TFormatSettings. Each value starts at its default and is replaced only when the locale
 * supplies a usable one. The locale objects are temporary, and the process's global locale is not
 * touched.
 */
#include "platform/json/FormatSettings.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace corvalis::json {

namespace {

// The locale name that category `envVar` would select, following POSIX precedence.
std::string EnvLocaleName(const char* envVar) {
  // The first variable that is set and not empty wins, so LC_ALL overrides the specific category
  // and LANG comes last.
  for (const char* name : {"LC_ALL", envVar, "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// "pt_BR.UTF-8@euro" -> "pt_BR"; "C"/"POSIX" -> "".
std::string LanguageTag(const std::string& name) {
  // Without a "." or "@" the search gives npos, and substr then keeps the whole name.
  std::string tag = name.substr(0, name.find_first_of(".@"));
  if (tag == "C" || tag == "POSIX") return {};
  return tag;
}

// strftime pattern -> Delphi-style pattern; separators are kept as they are.
std::string DelphiDatePattern(const std::string& fmt) {
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // A lone percent sign at the end has no conversion letter after it and is copied like a
    // separator.
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      out.push_back(fmt[i]);
      continue;
    }
    // "%d/%m/%Y" becomes "dd/mm/yyyy". Conversions not listed here add nothing, though the text
    // around them stays.
    switch (fmt[++i]) {
      case 'd':
      case 'e': out += "dd"; break;
      case 'm': out += "mm"; break;
      case 'Y': out += "yyyy"; break;
      case 'y': out += "yy"; break;
      default: break;
    }
  }
  return out;
}

// First separator character of a strftime time pattern ("%H:%M:%S" -> ":").
std::string TimeSeparatorOf(const std::string& fmt) {
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%') {
      // Steps over the conversion letter, so in "%H:%M:%S" the "H" is not mistaken for the
      // separator. Spaces are passed over too, and a pattern with no other text gives ":".
      ++i;
      continue;
    }
    if (fmt[i] != ' ') return std::string(1, fmt[i]);
  }
  return ":";
}

}  // namespace

TFormatSettings TFormatSettings::Invariant() { return TFormatSettings{}; }

TFormatSettings TFormatSettings::FromLocale(const std::string& localeName) {
  TFormatSettings result;
  const std::string numericName = localeName.empty() ? EnvLocaleName("LC_NUMERIC") : localeName;
  const std::string timeName = localeName.empty() ? EnvLocaleName("LC_TIME") : localeName;
  const std::string ctypeName = localeName.empty() ? EnvLocaleName("LC_CTYPE") : localeName;
  // Set before any locale is opened, so the name survives even when newlocale fails below.
  result.LocaleName = LanguageTag(ctypeName);

  // newlocale returns zero for a locale that is not installed, and the defaults then stay. Numbers
  // and dates are opened separately because the environment may name a different locale for each.
  if (locale_t loc = newlocale(LC_NUMERIC_MASK, numericName.c_str(), static_cast<locale_t>(0))) {
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    if (radix != nullptr && *radix != '\0') result.DecimalSeparator = radix;
    // The text from nl_langinfo_l belongs to the locale object, so it must be copied into the
    // result before this call.
    freelocale(loc);
  }
  if (locale_t loc = newlocale(LC_TIME_MASK, timeName.c_str(), static_cast<locale_t>(0))) {
    if (const char* tfmt = nl_langinfo_l(T_FMT, loc)) result.TimeSeparator = TimeSeparatorOf(tfmt);
    if (const char* dfmt = nl_langinfo_l(D_FMT, loc)) {
      const std::string pattern = DelphiDatePattern(dfmt);
      // A format made only of unlisted conversions, such as "%D", yields an empty pattern, and the
      // default "mm/dd/yy" is kept.
      if (!pattern.empty()) result.ShortDateFormat = pattern;
    }
    freelocale(loc);
  }
  return result;
}

const TFormatSettings& ProcessFormatSettings() {
  static const TFormatSettings settings = TFormatSettings::FromLocale("");
  return settings;
}

}  // namespace corvalis::json
