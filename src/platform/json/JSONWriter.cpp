#include "platform/json/JSONWriter.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/Utf8.h"

namespace corvalis::json {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

inline bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/'; }

// Text is scanned a block at a time. Attention(p) gives a bit per byte of the block at p that
// needs more than a copy (below 0x20, '"', '\', '/', 0x80 and above).
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
inline std::uint32_t AttentionOf(__m128i v) {
  // Signed compare: bytes 0x80.. are negative, so "below 0x20" takes them too.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, quote), _mm_or_si128(backslash, slash))));
}
inline std::uint32_t Attention(const char* p) {
  return AttentionOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Copies the run of bytes at src (n of them) that go out unchanged to dest and returns its
// length. Whole blocks are copied, so up to n bytes of dest may be written; those past the
// run are left for the escape that follows to overwrite. A tail shorter than a block is read
// as two overlapping words, so nothing outside src[0, n) is read.
inline std::size_t CopyPlainRun(char* dest, const char* src, std::size_t n) {
  std::size_t done = 0;
  for (; n - done >= kBlock; done += kBlock) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + done), v);
    if (const std::uint32_t mask = AttentionOf(v)) return done + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  const std::size_t rest = n - done;
  src += done;
  dest += done;
  if (rest >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + rest - 8, 8);
    std::memcpy(dest, &head, 8);
    std::memcpy(dest + rest - 8, &tail, 8);
    const std::uint32_t mask = AttentionOf(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head)));
    if (mask == 0) return n;
    if ((mask & 0xFF) != 0) return done + static_cast<std::size_t>(__builtin_ctz(mask & 0xFF));
    return done + rest - 8 + static_cast<std::size_t>(__builtin_ctz(mask >> 8));
  }
  if (rest >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + rest - 4, 4);
    std::memcpy(dest, &head, 4);
    std::memcpy(dest + rest - 4, &tail, 4);
    // Only the low eight lanes hold text (the others are zero bytes, which would call for attention).
    const std::uint32_t mask = AttentionOf(_mm_set_epi32(0, 0, static_cast<int>(tail), static_cast<int>(head))) & 0xFF;
    if (mask == 0) return n;
    if ((mask & 0xF) != 0) return done + static_cast<std::size_t>(__builtin_ctz(mask & 0xF));
    return done + rest - 4 + static_cast<std::size_t>(__builtin_ctz(mask >> 4));
  }
  for (std::size_t i = 0; i < rest; ++i) {
    if (!IsPlain(static_cast<unsigned char>(src[i]))) return done + i;
    dest[i] = src[i];
  }
  return n;
}
#else
constexpr std::size_t kBlock = 8;
inline std::uint32_t Attention(const char* p) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    if (!IsPlain(static_cast<unsigned char>(p[i]))) mask |= 1u << i;
  return mask;
}
inline std::size_t CopyPlainRun(char* dest, const char* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsPlain(static_cast<unsigned char>(src[i]))) return i;
    dest[i] = src[i];
  }
  return n;
}
#endif

// The longest text EscapeAt writes for one character: the two escapes of a surrogate pair.
constexpr std::size_t kMaxCharacterEscape = 12;

inline char* PutUnitAt(char* p, char32_t unit) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(unit >> 12) & 0xF];
  p[3] = kHex[(unit >> 8) & 0xF];
  p[4] = kHex[(unit >> 4) & 0xF];
  p[5] = kHex[unit & 0xF];
  return p + 6;
}

// The two-character escape of c ("\\n" for a line feed), or nullptr when c has none.
inline const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '/': return "\\/";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

// Writes the escape of the character at text[pos] (one that is not plain) and moves pos past
// it; at most kMaxCharacterEscape bytes, and never more than six per byte of the character.
inline char* EscapeAt(char* dest, std::string_view text, std::size_t& pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c >= 0xC2 && c <= 0xDF && pos + 1 < text.size() && (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
    // Two-byte characters (the accented letters) without the general decoder.
    dest = PutUnitAt(dest, (char32_t(c & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F));
    pos += 2;
    return dest;
  }
  if (const char* escape = ShortEscape(c)) {
    dest[0] = escape[0];
    dest[1] = escape[1];
    ++pos;
    return dest + 2;
  }
  if (c < 0x80) {
    ++pos;
    return PutUnitAt(dest, c);
  }
  const char32_t cp = text::DecodeUtf8(text, pos);
  if (cp < 0x10000) return PutUnitAt(dest, cp);
  dest = PutUnitAt(dest, 0xD800 + ((cp - 0x10000) >> 10));
  return PutUnitAt(dest, 0xDC00 + ((cp - 0x10000) & 0x3FF));
}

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
  // A short run whose source has a whole block readable is copied as one block.
  void PutShort(const char* data, std::size_t size) {
    if (kSize - FPos >= kBlock) {
      std::memcpy(FBuf + FPos, data, kBlock);
      FPos += size;
    } else {
      Put(data, size);
    }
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
  // Room for one character's escape, written by EscapeAt.
  void PutEscape(std::string_view text, std::size_t& pos) {
    if (kSize - FPos < kMaxCharacterEscape) Flush();
    FPos = static_cast<std::size_t>(EscapeAt(FBuf + FPos, text, pos) - FBuf);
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

void PutStringPiece(TSink& sink, std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // The longest run of bytes that go out unchanged.
    std::size_t run = pos;
    bool found = false;
    while (run + kBlock <= size) {
      const std::uint32_t mask = Attention(data + run);
      if (mask != 0) {
        run += static_cast<std::size_t>(__builtin_ctz(mask));
        found = true;
        break;
      }
      run += kBlock;
    }
    if (!found)
      while (run < size && IsPlain(static_cast<unsigned char>(data[run]))) ++run;
    const std::size_t length = run - pos;
    if (length < kBlock && pos + kBlock <= size) sink.PutShort(data + pos, length);
    else if (length > 0) sink.Put(data + pos, length);
    pos = run;
    if (pos == size) break;

    sink.PutEscape(text, pos);
  }
}

void PutString(TSink& sink, std::string_view text) {
  sink.Put('"');
  PutStringPiece(sink, text);
  sink.Put('"');
}

// `open`, each member of `members` written by `put` with commas between them, `close`.
template <class TMembers, class TPut>
void PutList(TSink& sink, char open, char close, const TMembers& members, TPut put) {
  sink.Put(open);
  bool first = true;
  for (const auto& member : members) {
    if (!first) sink.Put(',');
    first = false;
    put(member);
  }
  sink.Put(close);
}

void PutValue(TSink& sink, const TJSONValue& value) {
  switch (value.Kind()) {
    case TJSONKind::Null: sink.Put("null", 4); return;
    case TJSONKind::True: sink.Put("true", 4); return;
    case TJSONKind::False: sink.Put("false", 5); return;
    case TJSONKind::String: PutString(sink, static_cast<const TJSONString&>(value).Str()); return;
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
    case TJSONKind::Object:
      PutList(sink, '{', '}', static_cast<const TJSONObject&>(value), [&sink](const TJSONPair& pair) {
        PutString(sink, pair.Name());
        sink.Put(':');
        PutValue(sink, pair.JsonValue());
      });
      return;
    case TJSONKind::Array:
      PutList(sink, '[', ']', static_cast<const TJSONArray&>(value),
              [&sink](const TJSONValue& item) { PutValue(sink, item); });
      return;
  }
}

// An estimate of a string literal's length: a quarter more than its bytes covers accented
// text; text heavier in escapes makes the reply grow once more, nothing worse. (Counting the
// escapes exactly costs more than the growth it saves.)
inline std::size_t EstimatedStringSize(std::string_view text) { return text.size() + text.size() / 4 + 2; }

std::size_t EstimatedValueSize(const TJSONValue& value) {
  switch (value.Kind()) {
    case TJSONKind::Null:
    case TJSONKind::True: return 4;
    case TJSONKind::False: return 5;
    case TJSONKind::String: return EstimatedStringSize(static_cast<const TJSONString&>(value).Str());
    case TJSONKind::Number: return static_cast<const TJSONNumber&>(value).Text().size() + 4;
    case TJSONKind::Object: {
      std::size_t size = 2;
      for (const TJSONPair& pair : static_cast<const TJSONObject&>(value))
        size += EstimatedStringSize(pair.Name()) + 2 + EstimatedValueSize(pair.JsonValue());
      return size;
    }
    case TJSONKind::Array: {
      std::size_t size = 2;
      for (const TJSONValue& item : static_cast<const TJSONArray&>(value)) size += EstimatedValueSize(item) + 1;
      return size;
    }
  }
  return 0;
}

}  // namespace

char* WriteJSONString(char* dest, std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  *dest++ = '"';
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t run = CopyPlainRun(dest, data + pos, size - pos);
    dest += run;
    pos += run;
    if (pos == size) break;
    dest = EscapeAt(dest, text, pos);
  }
  *dest++ = '"';
  return dest;
}

void AppendJSONString(std::string& out, std::string_view text) {
  TSink sink(out);
  PutString(sink, text);
}

void AppendJSONStringPiece(std::string& out, std::string_view text) {
  TSink sink(out);
  PutStringPiece(sink, text);
}

void AppendJSON(std::string& out, const TJSONValue& value) {
  // One allocation for the whole text (as a rule): growing a large reply step by step copies it
  // and touches fresh memory several times over.
  if (value.Kind() == TJSONKind::Object || value.Kind() == TJSONKind::Array)
    out.reserve(out.size() + EstimatedValueSize(value));
  TSink sink(out);
  PutValue(sink, value);
}

std::string ToJSON(const TJSONValue& value) {
  std::string out;
  AppendJSON(out, value);
  return out;
}

}  // namespace corvalis::json
