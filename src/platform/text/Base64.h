#pragma once
// Base64, standard alphabet, padded: one codec in two forms.
// - The plain form (password hashes, Basic credentials): no line breaks; the strict decoder
//   takes exactly that and nothing else.
// - The line form of the dataset and delta lists: the desktop platform breaks the text into
//   lines of 76 characters separated by CR LF; its decoder ignores CR, LF, tabs and blanks.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::text {

class EBase64Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string EncodeBase64(std::string_view bytes);
std::string EncodeBase64(const unsigned char* data, std::size_t size);
// Exactly the padded form (length a multiple of 4, nothing outside the alphabet); nullopt
// otherwise.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text);

// Lines of 76 characters joined by CR LF (no line break after the last).
std::string EncodeBase64Lines(std::string_view bytes);
// The line form made in pieces: bytes are put as they come, and each call appends the text that
// is complete so far; Finish appends the rest. The text equals EncodeBase64Lines of all bytes.
class TBase64LineEncoder {
public:
  void Put(std::string_view bytes, std::string& text);
  void Finish(std::string& text);

private:
  void Quad(std::uint32_t n, int significant, std::string& text);
  unsigned char FPending[3] = {};
  std::size_t FPendingCount = 0;
  std::size_t FColumn = 0;
};

// Ignores CR, LF, tabs and blanks anywhere; anything else outside the alphabet, a bad length
// or misplaced padding raises EBase64Error.
std::string DecodeBase64Lines(std::string_view text);
// The same bytes handed out in pieces of at most kDecodedPieceSize instead of one string. The
// whole text is checked first: what DecodeBase64Lines raises is raised before any piece.
inline constexpr std::size_t kDecodedPieceSize = 48 * 1024;
void DecodeBase64LinesTo(std::string_view text, const std::function<void(std::string_view)>& piece);

}  // namespace corvalis::text
