#pragma once
#include "platform/text/AsciiText.h"

namespace corvalis::http {
using text::LowerAscii;
using text::LowerAsciiCopy;
using text::SameTextAscii;
using text::StartsWithTextAscii;
}  // namespace corvalis::http
