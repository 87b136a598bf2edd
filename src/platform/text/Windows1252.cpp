#include "platform/text/Windows1252.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text/Utf8.h"

namespace corvalis::text {

namespace {

// 0x80..0x9F; the undefined bytes map to the C1 control of the same number.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) out.push_back(c);
    else AppendUtf8(out, byte < 0xA0 ? kHigh[byte - 0x80] : byte);
  }
  return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
  std::string out;
  Utf8ToWindows1252(text, out);
  return out;
}

void Utf8ToWindows1252(std::string_view text, std::string& out) {
  // Never longer than the text: written into that much room, which is then cut to what was
  // written. (The room's old content is overwritten, so it is not cleared first.)
  if (out.size() < text.size()) out.resize(text.size());
  char* to = out.data();
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII stays as it is, eight bytes at a time while they are all ASCII.
    for (std::uint64_t word; pos + 8 <= text.size(); pos += 8, to += 8) {
      std::memcpy(&word, text.data() + pos, 8);
      if (word & 0x8080808080808080u) break;
      std::memcpy(to, &word, 8);
    }
    if (pos == text.size()) break;
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      *to++ = text[pos++];
      continue;
    }
    const char32_t point = DecodeUtf8(text, pos);
    if (point >= 0xA0 && point <= 0xFF) {
      *to++ = static_cast<char>(point);
      continue;
    }
    char mapped = 0;
    for (std::size_t i = 0; i < kHigh.size() && !mapped; ++i)
      if (kHigh[i] == point) mapped = static_cast<char>(0x80 + i);
    if (mapped) {
      *to++ = mapped;
    } else {
      *to++ = '?';
      if (point > 0xFFFF) *to++ = '?';  // a pair of UTF-16 units, each one "?"
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace corvalis::text
