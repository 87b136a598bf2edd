#include "platform/json/JSONWriter.h"

#include <cstdint>
#include <cstring>

#include "platform/json/Utf8.h"

namespace corvalis::json {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// True when one of the 8 bytes needs more than a copy: below 0x20, '"', '\\', '/', or 0x80+.
inline bool NeedsAttention(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below20 = (w - ones * 0x20) & ~w & highs;
  return ((w & highs) | below20 | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\')) |
          hasZero(w ^ (ones * '/'))) != 0;
}

inline bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/'; }

inline void AppendUnit(std::string& out, char32_t unit) {
  const char esc[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(esc, 6);
}

void AppendValue(std::string& out, const TJSONValue& value) {
  switch (value.Kind()) {
    case TJSONKind::Null: out.append("null", 4); return;
    case TJSONKind::True: out.append("true", 4); return;
    case TJSONKind::False: out.append("false", 5); return;
    case TJSONKind::String:
      AppendJSONString(out, static_cast<const TJSONString&>(value).Str());
      return;
    case TJSONKind::Number: {
      const auto& number = static_cast<const TJSONNumber&>(value);
      if (number.IsFinite())
        out.append(number.Text());
      else
        out.append("null", 4);
      return;
    }
    case TJSONKind::Object: {
      const auto& object = static_cast<const TJSONObject&>(value);
      out.push_back('{');
      bool first = true;
      for (const TJSONPair& pair : object) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(out, pair.Name());
        out.push_back(':');
        AppendValue(out, pair.JsonValue());
      }
      out.push_back('}');
      return;
    }
    case TJSONKind::Array: {
      const auto& array = static_cast<const TJSONArray&>(value);
      out.push_back('[');
      bool first = true;
      for (const TJSONValue& item : array) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, item);
      }
      out.push_back(']');
      return;
    }
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // Copy the longest run of bytes that go out unchanged.
    std::size_t run = pos;
    while (run + 8 <= size) {
      std::uint64_t w;
      std::memcpy(&w, data + run, 8);
      if (NeedsAttention(w)) break;
      run += 8;
    }
    while (run < size && IsPlain(static_cast<unsigned char>(data[run]))) ++run;
    if (run > pos) out.append(data + pos, run - pos);
    pos = run;
    if (pos == size) break;

    const auto c = static_cast<unsigned char>(data[pos]);
    switch (c) {
      case '"': out.append("\\\"", 2); ++pos; continue;
      case '\\': out.append("\\\\", 2); ++pos; continue;
      case '/': out.append("\\/", 2); ++pos; continue;
      case '\b': out.append("\\b", 2); ++pos; continue;
      case '\t': out.append("\\t", 2); ++pos; continue;
      case '\n': out.append("\\n", 2); ++pos; continue;
      case '\f': out.append("\\f", 2); ++pos; continue;
      case '\r': out.append("\\r", 2); ++pos; continue;
      default: break;
    }
    if (c < 0x80) {
      AppendUnit(out, c);
      ++pos;
      continue;
    }
    const char32_t cp = DecodeUtf8(text, pos);
    if (cp >= 0x10000) {
      AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      AppendUnit(out, cp);
    }
  }
  out.push_back('"');
}

void AppendJSON(std::string& out, const TJSONValue& value) { AppendValue(out, value); }

std::string ToJSON(const TJSONValue& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

}  // namespace corvalis::json
