#pragma once
// The texts of the last few long binary storage streams written into dataset lists, each kept
// with its stream's bytes: a stream written again byte for byte gets its text again without
// being compressed again. A method that hands out a table that seldom changes (the menu every
// client loads) then pays for reading and encoding its rows, not for zlib.
//
// A stream's text (zlib, Base64 lines, JSON string escapes) depends on the stream's bytes
// alone, and a text is reused only for the very bytes it was made of: what goes on the wire is
// the same with or without the memo.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::rpc {

// How a stream becomes text: Put takes the stream's bytes in order and appends text to the
// output; Finish appends the rest and returns the text's length as the list counts it.
struct TStreamEncoding {
  std::function<void(std::string_view bytes)> Put;
  std::function<std::size_t()> Finish;
};

class TStreamTextMemo {
public:
  struct TLimits {
    std::size_t Entries = 4;
    std::size_t Bytes = 16u << 20;      // streams and texts kept, together
    std::size_t MinStream = 64 * 1024;  // shorter ones cost less to compress than to keep
    std::size_t MaxStream = 4u << 20;   // longer ones are not kept
  };
  explicit TStreamTextMemo(TLimits limits) : FLimits(limits) {}
  TStreamTextMemo() : TStreamTextMemo(TLimits{}) {}

  // The one the dataset lists share.
  static TStreamTextMemo& Shared();

  // Appends to `out` the text of the stream that `write` hands out in pieces, in order (it is
  // given the function that takes them), and returns the text's length: the kept text when the
  // stream is one kept, else what `encoding` makes of it, kept for next time when the stream's
  // length is within the limits. `encoding` appends to `out` as well.
  std::size_t Append(std::string& out, const std::function<void(const std::function<void(std::string_view)>&)>& write,
                     const TStreamEncoding& encoding);

  // Streams whose kept text was appended instead of encoding them again.
  std::size_t Reused() const;

private:
  struct TKept {
    std::string Stream;
    std::string Text;
    std::size_t Length;
    std::size_t Bytes() const { return Stream.size() + Text.size(); }
  };
  std::vector<std::shared_ptr<const TKept>> Candidates() const;
  void Keep(std::shared_ptr<const TKept> kept);
  void Used(const TKept* kept);

  const TLimits FLimits;
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<const TKept>> FKept;  // the most recently used first
  std::size_t FReused = 0;
};

}  // namespace corvalis::rpc
