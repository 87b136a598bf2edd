#pragma once
// The text a method's result is written into. A result of many rows calls RowEnded after each
// row: once the text holds a reply part's worth (http::kReplyPartSize) and a Flush is set, the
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
  std::function<void(std::string& text)> Flush;  // empty: the whole reply stays in Text
  std::size_t Flushed = 0;                       // bytes handed to Flush so far

  void RowEnded() {
    if (!Flush || Text.size() < http::kReplyPartSize) return;
    Flushed += Text.size();
    Flush(Text);
  }
  // The length of the reply's text so far, flushed or not.
  std::size_t Size() const { return Flushed + Text.size(); }
};

}  // namespace corvalis::rpc
