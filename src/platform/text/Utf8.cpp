/*
 * Converts between code points, UTF-8 and UTF-16, keeping lone surrogates in their 3-byte form.
 * DecodeAt is the single judge of a sequence: IsValidUtf8 has it reject surrogates, while
 * DecodeUtf8 lets them through and replaces what is ill-formed. ToUtf16 reads through DecodeUtf8,
 * and FromUtf16 writes through AppendUtf8.
 */
#include "platform/text/Utf8.h"

namespace corvalis::text {

// The lead byte takes the top bits and each following byte six more: 20AC becomes E2 82 AC.
// Surrogates are not filtered out, which FromUtf16 relies on.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length and code point of the sequence at pos, or 0 when ill-formed. Surrogates pass only
// when allowSurrogates is set.
std::size_t DecodeAt(std::string_view s, std::size_t pos, char32_t& cp, bool allowSurrogates) {
  // pos must lie before the end, since the first byte is read without a check.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the final 0, as do
  // stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !IsCont(p[1])) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !IsCont(p[1]) || !IsCont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] >= 0xA0 && !allowSurrogates) return 0;
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !IsCont(p[1]) || !IsCont(p[2]) || !IsCont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // past 10FFFF
    cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp;
    const std::size_t n = DecodeAt(text, pos, cp, false);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  char32_t cp;
  const std::size_t n = DecodeAt(text, pos, cp, true);
  if (n == 0) {
    // Stepping a single byte keeps the caller's loop moving without skipping a valid character
    // that follows; a cut-off E2 82 gives two U+FFFD.
    ++pos;
    return 0xFFFD;
  }
  pos += n;
  return cp;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  ToUtf16(text, out);
  return out;
}

void ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  // Enough for any input: a sequence of up to 3 bytes gives one unit, a 4-byte one gives two.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = DecodeUtf8(text, pos);
    if (cp >= 0x10000) {
      // For 1F600, taking off 10000 leaves F600: its top bits, 3D, give D83D and its low ten bits,
      // 200, give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

std::string FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate at the end, or with no low one after it, is written alone by the else
    // branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace corvalis::text
