#pragma once
// The text a method's result is written into. A result of many rows calls RowEnded after each
// row: once the text holds a part's worth (PartSize) and a Flush is set, the
// text so far is handed to it (the dispatcher sends it as the next part of the reply, see
// platform/http/ReplyStream.h) and the text starts empty again, its room kept; memory per
// call then stays bounded by a part, whatever the number of rows.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/http/ReplyStream.h"

namespace corvalis::rpc {

struct TReplyText {
  std::string Text;
  // Sends the text as a part and empties it; false, taking nothing, when the reply cannot go
  // out in parts: the whole reply then stays in Text. Empty: the same.
  std::function<bool(std::string& text)> Flush;
  std::size_t Flushed = 0;                      // bytes handed to Flush so far
  std::size_t PartSize = http::kReplyPartSize;  // the text's length that makes a part

  void RowEnded() {
    if (!Flush || Text.size() < PartSize) return;
    const std::size_t size = Text.size();
    if (!Flush(Text)) {
      Flush = nullptr;
      return;
    }
    Flushed += size;
  }
  // The length of the reply's text so far, flushed or not.
  std::size_t Size() const { return Flushed + Text.size(); }
};

}  // namespace corvalis::rpc
