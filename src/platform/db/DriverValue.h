#pragma once
// Values as drivers return them, converted to a declared field's type.
#include <string_view>

#include "platform/dataset/Field.h"

namespace corvalis::db {

// Date-time text as databases write it: "YYYY-MM-DD", optionally followed by " " or "T" and
// "HH:MM[:SS[.fraction]]" and a zone suffix ("Z", "+03", "-03:00"), which is dropped: the
// value is the wall-clock time as written. Fractions beyond milliseconds are cut off.
bool TryParseDatabaseDateTime(std::string_view text, TDateTime& result);

// `raw` (null, text, int64, double, TDateTime or bytes) as a value of `def`'s storage kind.
// EDatabaseError, naming the field, when the value does not fit the type.
TFieldValue ToDeclaredValue(const TFieldDef& def, TFieldValue&& raw);

}  // namespace corvalis::db
