#include "platform/rpc/StreamTextMemo.h"

#include <algorithm>
#include <cstring>

namespace corvalis::rpc {

TStreamTextMemo& TStreamTextMemo::Shared() {
  static TStreamTextMemo memo;
  return memo;
}

std::size_t TStreamTextMemo::Reused() const {
  std::lock_guard lock(FLock);
  return FReused;
}

std::vector<std::shared_ptr<const TStreamTextMemo::TKept>> TStreamTextMemo::Candidates() const {
  std::lock_guard lock(FLock);
  return FKept;
}

void TStreamTextMemo::Keep(std::shared_ptr<const TKept> kept) {
  std::lock_guard lock(FLock);
  FKept.insert(FKept.begin(), std::move(kept));
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (const auto& each : FKept) {
    if (count == FLimits.Entries || bytes + each->Bytes() > FLimits.Bytes) break;
    bytes += each->Bytes();
    ++count;
  }
  FKept.resize(count);
}

void TStreamTextMemo::Used(const TKept* kept) {
  std::lock_guard lock(FLock);
  ++FReused;
  const auto it = std::find_if(FKept.begin(), FKept.end(), [&](const auto& each) { return each.get() == kept; });
  if (it != FKept.end()) std::rotate(FKept.begin(), it, it + 1);
}

std::size_t TStreamTextMemo::Append(std::string& out,
                                    const std::function<void(const std::function<void(std::string_view)>&)>& write,
                                    const TStreamEncoding& encoding) {
  const std::size_t textStart = out.size();
  // The kept streams that the stream equals so far (all of its first `matched` bytes): the
  // bytes are held back from the encoding while any is left.
  std::vector<std::shared_ptr<const TKept>> same = Candidates();
  std::size_t matched = 0;
  std::string copy;  // the stream, to be kept, while it is short enough
  bool keeping = true;
  const auto encode = [&](std::string_view bytes) {
    encoding.Put(bytes);
    if (!keeping) return;
    if (copy.size() + bytes.size() > FLimits.MaxStream) {
      keeping = false;
      std::string().swap(copy);
      return;
    }
    copy.append(bytes);
  };
  // None is left: what was held back (the same bytes as every stream that was left) goes first.
  const auto giveUp = [&](const TKept& last) {
    same.clear();
    encode(std::string_view(last.Stream).substr(0, matched));
  };
  write([&](std::string_view bytes) {
    if (!same.empty()) {
      const auto last = same.front();
      std::erase_if(same, [&](const auto& kept) {
        return kept->Stream.size() - matched < bytes.size() ||
               std::memcmp(kept->Stream.data() + matched, bytes.data(), bytes.size()) != 0;
      });
      if (!same.empty()) {
        matched += bytes.size();
        return;
      }
      giveUp(*last);
    }
    encode(bytes);
  });
  for (const auto& kept : same)
    if (kept->Stream.size() == matched) {
      out.append(kept->Text);
      Used(kept.get());
      return kept->Length;
    }
  if (!same.empty()) giveUp(*same.front());  // the stream ended before any kept one did
  const std::size_t length = encoding.Finish();
  if (keeping && copy.size() >= FLimits.MinStream)
    Keep(std::make_shared<const TKept>(TKept{std::move(copy), out.substr(textStart), length}));
  return length;
}

}  // namespace corvalis::rpc
