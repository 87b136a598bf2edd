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

// Output goes through a fixed staging buffer, so the many short pieces of a document (runs
// between escapes, punctuation) cost plain stores instead of string appends.
class TSink {
public:
  explicit TSink(std::string& out) : FOut(out) {}
  ~TSink() { Flush(); }
  TSink(const TSink&) = delete;
  TSink& operator=(const TSink&) = delete;

  void Put(char c) {
    if (FPos == kSize) Flush();
    FBuf[FPos++] = c;
  }
  void Put(const char* data, std::size_t size) {
    if (size > kSize - FPos) {
      Flush();
      if (size > kSize / 2) {
        FOut.append(data, size);
        return;
      }
    }
    std::memcpy(FBuf + FPos, data, size);
    FPos += size;
  }
  void PutUnit(char32_t unit) {
    if (kSize - FPos < 6) Flush();
    char* p = FBuf + FPos;
    p[0] = '\\';
    p[1] = 'u';
    p[2] = kHex[(unit >> 12) & 0xF];
    p[3] = kHex[(unit >> 8) & 0xF];
    p[4] = kHex[(unit >> 4) & 0xF];
    p[5] = kHex[unit & 0xF];
    FPos += 6;
  }
  void Flush() {
    FOut.append(FBuf, FPos);
    FPos = 0;
  }

private:
  static constexpr std::size_t kSize = 16384;
  std::string& FOut;
  std::size_t FPos = 0;
  char FBuf[kSize];
};

void PutString(TSink& sink, std::string_view text) {
  sink.Put('"');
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
    if (run > pos) sink.Put(data + pos, run - pos);
    pos = run;
    if (pos == size) break;

    const auto c = static_cast<unsigned char>(data[pos]);
    switch (c) {
      case '"': sink.Put("\\\"", 2); ++pos; continue;
      case '\\': sink.Put("\\\\", 2); ++pos; continue;
      case '/': sink.Put("\\/", 2); ++pos; continue;
      case '\b': sink.Put("\\b", 2); ++pos; continue;
      case '\t': sink.Put("\\t", 2); ++pos; continue;
      case '\n': sink.Put("\\n", 2); ++pos; continue;
      case '\f': sink.Put("\\f", 2); ++pos; continue;
      case '\r': sink.Put("\\r", 2); ++pos; continue;
      default: break;
    }
    if (c < 0x80) {
      sink.PutUnit(c);
      ++pos;
      continue;
    }
    const char32_t cp = DecodeUtf8(text, pos);
    if (cp >= 0x10000) {
      sink.PutUnit(0xD800 + ((cp - 0x10000) >> 10));
      sink.PutUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      sink.PutUnit(cp);
    }
  }
  sink.Put('"');
}

void PutValue(TSink& sink, const TJSONValue& value) {
  switch (value.Kind()) {
    case TJSONKind::Null: sink.Put("null", 4); return;
    case TJSONKind::True: sink.Put("true", 4); return;
    case TJSONKind::False: sink.Put("false", 5); return;
    case TJSONKind::String:
      PutString(sink, static_cast<const TJSONString&>(value).Str());
      return;
    case TJSONKind::Number: {
      const auto& number = static_cast<const TJSONNumber&>(value);
      if (number.IsFinite()) {
        const std::string_view text = number.Text();
        sink.Put(text.data(), text.size());
      } else {
        sink.Put("null", 4);
      }
      return;
    }
    case TJSONKind::Object: {
      sink.Put('{');
      bool first = true;
      for (const TJSONPair& pair : static_cast<const TJSONObject&>(value)) {
        if (!first) sink.Put(',');
        first = false;
        PutString(sink, pair.Name());
        sink.Put(':');
        PutValue(sink, pair.JsonValue());
      }
      sink.Put('}');
      return;
    }
    case TJSONKind::Array: {
      sink.Put('[');
      bool first = true;
      for (const TJSONValue& item : static_cast<const TJSONArray&>(value)) {
        if (!first) sink.Put(',');
        first = false;
        PutValue(sink, item);
      }
      sink.Put(']');
      return;
    }
  }
}

// An upper bound of a string literal's length: 2 extra bytes per byte of a multi-byte character
// (one \uXXXX per 2-byte character, a pair per 4-byte one) and 5 per other byte that needs an
// escape. Counted a word at a time (the masks may over-count, never under-count), far cheaper
// than writing.
std::size_t MaxStringSize(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // Number of lanes whose top bit is set in m (a mask of lane top bits).
  auto lanes = [](std::uint64_t m) { return static_cast<std::size_t>(((m >> 7) * ones) >> 56); };
  auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::size_t extra = 0;
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + pos, 8);
    const std::uint64_t high = w & highs;
    const std::uint64_t ascii = ~w & highs;
    const std::uint64_t special = (((w - ones * 0x20) & ~w & highs) | hasZero(w ^ (ones * '"')) |
                                   hasZero(w ^ (ones * '\\')) | hasZero(w ^ (ones * '/'))) & ascii;
    extra += 2 * lanes(high) + 5 * lanes(special);
  }
  for (; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80)
      extra += 2;
    else if (!IsPlain(c))
      extra += 5;
  }
  return text.size() + 2 + extra;
}

std::size_t MaxValueSize(const TJSONValue& value) {
  switch (value.Kind()) {
    case TJSONKind::Null: case TJSONKind::True: return 4;
    case TJSONKind::False: return 5;
    case TJSONKind::String: return MaxStringSize(static_cast<const TJSONString&>(value).Str());
    case TJSONKind::Number: return static_cast<const TJSONNumber&>(value).Text().size() + 4;
    case TJSONKind::Object: {
      std::size_t size = 2;
      for (const TJSONPair& pair : static_cast<const TJSONObject&>(value))
        size += MaxStringSize(pair.Name()) + 2 + MaxValueSize(pair.JsonValue());
      return size;
    }
    case TJSONKind::Array: {
      std::size_t size = 2;
      for (const TJSONValue& item : static_cast<const TJSONArray&>(value)) size += MaxValueSize(item) + 1;
      return size;
    }
  }
  return 0;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  TSink sink(out);
  PutString(sink, text);
}

void AppendJSON(std::string& out, const TJSONValue& value) {
  // One allocation for the whole text: growing a large reply step by step copies it and
  // touches fresh memory several times over.
  if (value.Kind() == TJSONKind::Object || value.Kind() == TJSONKind::Array)
    out.reserve(out.size() + MaxValueSize(value));
  TSink sink(out);
  PutValue(sink, value);
}

std::string ToJSON(const TJSONValue& value) {
  std::string out;
  AppendJSON(out, value);
  return out;
}

}  // namespace corvalis::json
