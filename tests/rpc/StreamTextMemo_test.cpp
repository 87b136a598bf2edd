// The memo of stream texts: a stream's text is the same with or without it, whatever the cut
// of the pieces; it is reused only for the very bytes it was made of.
#include "platform/rpc/StreamTextMemo.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

// A stand-in encoding whose text, as zlib's, does not depend on how its input is cut: the
// bytes in capitals, then a full stop.
void AppendUpper(std::string& out, std::string_view bytes) {
  for (char c : bytes) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

struct TStep {
  std::vector<std::string> Pieces;
  bool Reused;
};

TEST(StreamTextMemo, TheTextIsTheEncodingsAndIsReusedOnlyForTheSameBytes) {
  const struct {
    const char* Name;
    std::vector<TStep> Steps;
  } cases[] = {
      {"the same stream, cut otherwise", {{{"abc", "def"}, false}, {{"ab", "cdef"}, true}, {{"abcdef"}, true}}},
      {"a later piece differs", {{{"abc", "def"}, false}, {{"abc", "dXf"}, false}, {{"abc", "dXf"}, true}}},
      {"the first piece differs", {{{"abc", "def"}, false}, {{"Xbc", "def"}, false}}},
      {"a beginning of a kept one", {{{"abc", "def"}, false}, {{"abc", "de"}, false}, {{"abc"}, false}}},
      {"a kept one and more", {{{"abc"}, false}, {{"abc", "def"}, false}, {{"abc", "d"}, false}}},
      {"no piece at all", {{{"abc"}, false}, {{}, false}}},
      {"two kept alike, the later one matches",
       {{{"abc", "def"}, false}, {{"abc", "xyz"}, false}, {{"abc", "def"}, true}}},
      {"the oldest of three goes",
       {{{"one"}, false}, {{"two"}, false}, {{"six"}, false}, {{"one"}, false}, {{"six"}, true}}},
      {"a used one stays", {{{"one"}, false}, {{"two"}, false}, {{"one"}, true}, {{"six"}, false}, {{"one"}, true}}},
      {"too long to keep", {{{"abcde", "fghij"}, false}, {{"abcde", "fghij"}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TStreamTextMemo memo({.Entries = 2, .Bytes = 1024, .MinStream = 1, .MaxStream = 8});
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE(i);
      const TStep& step = c.Steps[i];
      std::string whole;
      for (const auto& piece : step.Pieces) whole += piece;
      std::string out = "[";
      std::size_t encoded = 0;
      const TStreamEncoding encoding{[&](std::string_view bytes) {
                                       encoded += bytes.size();
                                       AppendUpper(out, bytes);
                                     },
                                     [&] {
                                       out += ".";
                                       return encoded + 1;
                                     }};
      const std::size_t before = memo.Reused();
      const std::size_t length = memo.Append(
          out,
          [&](const auto& take) {
            for (const auto& piece : step.Pieces) take(piece);
          },
          encoding);
      std::string expected = "[";
      AppendUpper(expected, whole);
      expected += ".";
      EXPECT_EQ(out, expected);
      EXPECT_EQ(length, whole.size() + 1);
      EXPECT_EQ(memo.Reused() - before, step.Reused ? 1u : 0u);
      EXPECT_EQ(encoded, step.Reused ? 0u : whole.size());
    }
  }
}

}  // namespace
}  // namespace corvalis::rpc
