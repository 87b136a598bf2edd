/*
 * Turns bytes into Base64 text and back, with or without line breaks. Whole strings go through
 * Encode and Decode; TBase64LineEncoder makes the line form piecewise, carrying up to two
 * unfinished bytes and the line column between calls of Put until Finish pads the rest. Decoding
 * has two stages, DecodePiece for the characters and DecodeEnd for the last partial group, joined
 * by a TDecodeState, so the text may be cut anywhere. The public decoders turn a bad TDecoded
 * result into nullopt or an EBase64Error.
 */
#include "platform/text/Base64.h"

#include <array>
#include <cstdint>

namespace corvalis::text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 76;

// Inverts kAlphabet at compile time; a byte outside it holds -1, which DecodePiece takes as an
// invalid character.
constexpr std::array<std::int8_t, 256> DecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = DecodeTable();

// Encodes, breaking lines after `lineLength` characters (0: never).
std::string Encode(std::string_view bytes, std::size_t lineLength) {
  const std::size_t plain = (bytes.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(lineLength ? plain + plain / lineLength * 2 : plain);
  std::size_t column = 0;
  const auto put = [&](char c) {
    // The break is written before the character that needs a new line, so a text ending on a full
    // line gets none after it.
    if (column == lineLength && lineLength) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    put(kAlphabet[n >> 18]);
    put(kAlphabet[n >> 12 & 63]);
    put(kAlphabet[n >> 6 & 63]);
    put(kAlphabet[n & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One byte left gives two characters and "==", two give three and "=": the single byte 4D
    // becomes "TQ==".
    const std::uint32_t n = p[i] << 16 | (rest == 2 ? p[i + 1] << 8 : 0);
    put(kAlphabet[n >> 18]);
    put(kAlphabet[n >> 12 & 63]);
    put(rest == 2 ? kAlphabet[n >> 6 & 63] : '=');
    put('=');
  }
  return out;
}

enum class TDecoded { Ok, BadText, BadLength };

// Where a decode stands between pieces of its text.
struct TDecodeState {
  std::uint32_t Buffer = 0;
  int Count = 0;    // sextets in Buffer
  int Padding = 0;  // '=' seen
};

// Decodes a piece of text into `out`; false at a character outside the alphabet or after
// padding. White space between characters is skipped only when `lenient`.
template <class Out>
bool DecodePiece(std::string_view text, bool lenient, TDecodeState& state, Out& out) {
  for (const char c : text) {
    if (lenient && (c == '\r' || c == '\n' || c == ' ' || c == '\t')) continue;
    if (c == '=') {
      ++state.Padding;
      continue;
    }
    const int value = kDecode[static_cast<std::uint8_t>(c)];
    // A character after '=' fails here, while the number of '=' is judged only in DecodeEnd.
    if (value < 0 || state.Padding > 0) return false;
    state.Buffer = state.Buffer << 6 | static_cast<std::uint32_t>(value);
    if (++state.Count == 4) {
      out.push_back(static_cast<char>(state.Buffer >> 16));
      out.push_back(static_cast<char>(state.Buffer >> 8));
      out.push_back(static_cast<char>(state.Buffer));
      state.Buffer = 0;
      state.Count = 0;
    }
  }
  return true;
}

// The end of the text: its last bytes into `out`, or what is wrong with its length.
template <class Out>
TDecoded DecodeEnd(const TDecodeState& state, Out& out) {
  const int count = state.Count;
  // One lone sextet cannot make a byte, and padding must fill the group to four: "TQ==" leaves
  // Count 2 and Padding 2 and passes, while "TQ=" and "====" do not.
  if (count == 1 || (count == 0 && state.Padding > 0) || (count > 0 && state.Padding != 4 - count))
    return TDecoded::BadLength;
  // Two sextets hold 12 bits, of which the top 8 are the byte: "TQ" gives 19 * 64 + 16 = 1232, and
  // 1232 >> 4 = 77, "M".
  if (count == 2) out.push_back(static_cast<char>(state.Buffer >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(state.Buffer >> 10));
    out.push_back(static_cast<char>(state.Buffer >> 2));
  }
  return TDecoded::Ok;
}

template <class Out>
TDecoded Decode(std::string_view text, bool lenient, Out& out) {
  out.reserve(text.size() / 4 * 3);
  TDecodeState state;
  if (!DecodePiece(text, lenient, state, out)) return TDecoded::BadText;
  return DecodeEnd(state, out);
}

// Takes no bytes: a decode into it only checks the text.
struct TNoBytes {
  void reserve(std::size_t) {}
  void push_back(char) {}
};

void ThrowLinesError(TDecoded result) {
  if (result == TDecoded::BadText) throw EBase64Error("Invalid Base64 text");
  if (result == TDecoded::BadLength) throw EBase64Error("Invalid Base64 text length");
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) { return Encode(bytes, 0); }

std::string EncodeBase64(const unsigned char* data, std::size_t size) {
  return Encode(std::string_view(reinterpret_cast<const char*>(data), size), 0);
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  std::vector<unsigned char> out;
  // Empty text gives an empty vector, not nullopt.
  if (text.size() % 4 != 0 || Decode(text, false, out) != TDecoded::Ok) return std::nullopt;
  return out;
}

std::string EncodeBase64Lines(std::string_view bytes) { return Encode(bytes, kLineLength); }

// Writes one group from the 24 bits in n, with '=' in place of the characters past the first
// `significant` ones.
void TBase64LineEncoder::Quad(std::uint32_t n, int significant, std::string& text) {
  for (int i = 0; i < 4; ++i) {
    if (FColumn == kLineLength) {
      text += "\r\n";
      FColumn = 0;
    }
    text += i < significant ? kAlphabet[n >> (18 - 6 * i) & 63] : '=';
    ++FColumn;
  }
}

void TBase64LineEncoder::Put(std::string_view bytes, std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Complete the bytes left from the last piece first.
  while (FPendingCount > 0 && FPendingCount < 3 && i < bytes.size()) FPending[FPendingCount++] = p[i++];
  if (FPendingCount == 3) {
    Quad(FPending[0] << 16 | FPending[1] << 8 | FPending[2], 4, text);
    FPendingCount = 0;
  }
  if (FPendingCount > 0) return;  // the piece was too short to complete them
  // Whole groups straight into room made for them and their line breaks (a line holds 19
  // groups, so breaks fall between groups).
  const std::size_t groups = (bytes.size() - i) / 3;
  const std::size_t start = text.size();
  // The room for breaks is rounded up: 20 groups from column 0 need 80 characters and one break,
  // 82 in all, but get 84; the resize after the loop cuts the excess.
  text.resize(start + groups * 4 + (groups / (kLineLength / 4) + 1) * 2);
  char* out = text.data() + start;
  for (; i + 3 <= bytes.size(); i += 3) {
    if (FColumn == kLineLength) {
      *out++ = '\r';
      *out++ = '\n';
      FColumn = 0;
    }
    const std::uint32_t n = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    out[0] = kAlphabet[n >> 18];
    out[1] = kAlphabet[n >> 12 & 63];
    out[2] = kAlphabet[n >> 6 & 63];
    out[3] = kAlphabet[n & 63];
    out += 4;
    FColumn += 4;
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  for (; i < bytes.size() && FPendingCount < 3; ++i) FPending[FPendingCount++] = p[i];
}

// Call it once, after the last Put. FColumn is not reset, so an encoder serves a single text.
void TBase64LineEncoder::Finish(std::string& text) {
  if (FPendingCount == 1) Quad(FPending[0] << 16, 2, text);
  if (FPendingCount == 2) Quad(FPending[0] << 16 | FPending[1] << 8, 3, text);
  FPendingCount = 0;
}

std::string DecodeBase64Lines(std::string_view text) {
  std::string out;
  ThrowLinesError(Decode(text, true, out));
  return out;
}

void DecodeBase64LinesTo(std::string_view text, const std::function<void(std::string_view)>& piece) {
  TNoBytes none;
  // Once this pass has accepted the text, the same steps cannot fail below, which is why the
  // results of DecodePiece and DecodeEnd are ignored there.
  ThrowLinesError(Decode(text, true, none));
  constexpr std::size_t kTextPiece = kDecodedPieceSize / 3 * 4;
  std::string out;
  out.reserve(kDecodedPieceSize);
  TDecodeState state;
  for (std::size_t start = 0; start < text.size(); start += kTextPiece) {
    out.clear();
    // At most 3 sextets carry over, so 65536 characters complete at most 16384 groups, or 49152
    // bytes, which is the room reserved. `out` is reused, so the view given to `piece` holds only
    // during that call.
    DecodePiece(text.substr(start, kTextPiece), true, state, out);
    if (!out.empty()) piece(out);
  }
  out.clear();
  DecodeEnd(state, out);
  if (!out.empty()) piece(out);
}

}  // namespace corvalis::text
