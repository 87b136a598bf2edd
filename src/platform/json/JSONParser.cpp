#include "platform/json/JSONParser.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/Utf8.h"

namespace corvalis::json {

namespace {

// Builds our values from the parser's events. Containers under construction sit on a stack;
// a finished value goes into the container on top (or becomes the root).
class TBuilder {
public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  std::unique_ptr<TJSONValue> TakeRoot() { return std::move(FRoot); }
  // The text being parsed, whole: it bounds how long a string can still grow.
  void SetInput(std::string_view input) {
    FInput = input;
    FSeen = input.data();
  }
  void SetMaxValues(std::size_t maxValues) { FValuesLeft = maxValues; }
  bool TooManyValues() const { return FTooMany; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    FStack.push_back({std::make_unique<TJSONObject>(), std::move(FKey)});
    FKey.clear();
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return Close(); }
  bool on_array_begin(boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    FStack.push_back({std::make_unique<TJSONArray>(), std::move(FKey)});
    FKey.clear();
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return Close(); }

  bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
    FKey.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, boost::system::error_code&) {
    FKey.append(part);
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, boost::system::error_code&) {
    AppendText(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    std::unique_ptr<TJSONValue> value;
    if (FText.empty()) {
      value = std::make_unique<TJSONString>(part);
    } else {
      AppendText(part);
      // Room reserved up to the end of the input and not used is given back.
      if (FText.capacity() - FText.size() > std::max(kReserveFrom, FText.size() / 8)) FText.shrink_to_fit();
      value = std::make_unique<TJSONString>(std::move(FText));
      FText = {};
    }
    return Put(std::move(value));
  }

  bool on_number_part(std::string_view part, boost::system::error_code&) {
    FText.append(part);
    return true;
  }
  bool on_int64(std::int64_t v, std::string_view part, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    return Number(part, static_cast<double>(v));
  }
  bool on_uint64(std::uint64_t v, std::string_view part, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    return Number(part, static_cast<double>(v));
  }
  bool on_double(double v, std::string_view part, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    return Number(part, v);
  }

  bool on_bool(bool v, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    if (v) return Put(std::make_unique<TJSONTrue>());
    return Put(std::make_unique<TJSONFalse>());
  }
  bool on_null(boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    return Put(std::make_unique<TJSONNull>());
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
  // A long string (escapes split it into parts) grows once, to the most the rest of the input
  // can hold (an escape only shortens it), instead of doubling: each doubling holds the old and
  // the new buffer at once, up to three times the string for a moment. After its first escape
  // the parser hands a string over from a buffer of its own, so the rest of the input is
  // counted from the last part seen in the input.
  static constexpr std::size_t kReserveFrom = 64 * 1024;
  void AppendText(std::string_view part) {
    const char* const end = FInput.data() + FInput.size();
    if (part.data() >= FInput.data() && part.data() <= end) FSeen = std::max(FSeen, part.data());
    const std::size_t needed = FText.size() + part.size();
    if (needed > FText.capacity() && needed >= kReserveFrom)
      FText.reserve(std::max(needed, FText.size() + static_cast<std::size_t>(end - FSeen)));
    FText.append(part);
  }

  std::string_view FInput;
  const char* FSeen = nullptr;  // the furthest part of the input handed over so far
  struct TFrame {
    std::unique_ptr<TJSONValue> Container;
    std::string Key;  // the key under which the container goes into its parent
  };

  // One more value; false (the parse stops) past the limit.
  bool Count(boost::system::error_code& ec) {
    if (FValuesLeft > 0) {
      --FValuesLeft;
      return true;
    }
    FTooMany = true;
    ec = boost::json::error::exception;
    return false;
  }

  bool Number(std::string_view part, double value) {
    if (FText.empty()) return Put(TJSONNumber::FromText(part, value));
    FText.append(part);
    auto number = TJSONNumber::FromText(FText, value);
    FText.clear();
    return Put(std::move(number));
  }

  bool Put(std::unique_ptr<TJSONValue> value, std::string* key = nullptr) {
    if (FStack.empty()) {
      FRoot = std::move(value);
      return true;
    }
    TJSONValue& top = *FStack.back().Container;
    if (top.Kind() == TJSONKind::Array) {
      static_cast<TJSONArray&>(top).Add(std::move(value));
    } else {
      static_cast<TJSONObject&>(top).AppendPair(key ? *key : FKey, std::move(value));
      if (!key) FKey.clear();
    }
    return true;
  }

  bool Close() {
    TFrame frame = std::move(FStack.back());
    FStack.pop_back();
    return Put(std::move(frame.Container), &frame.Key);
  }

  std::vector<TFrame> FStack;
  std::unique_ptr<TJSONValue> FRoot;
  std::string FKey;
  std::string FText;
  std::size_t FValuesLeft = static_cast<std::size_t>(-1);
  bool FTooMany = false;
};

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The surrogate that the escape at text[pos] ("\uXXXX") names, or 0.
char32_t SurrogateEscapeAt(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return 0;
  char32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return 0;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return (unit >= 0xD800 && unit <= 0xDFFF) ? unit : 0;
}

// Boost's parser refuses escapes of lone surrogates. When the text has any, they are replaced by
// the surrogate's own 3-byte form, which the parser then passes through as raw bytes (its UTF-8
// check is off for that run, so the text is checked beforehand). Returns false when the text
// has no lone surrogate escape.
bool RewriteLoneSurrogates(std::string_view text, std::string& out) {
  bool any = false;
  std::size_t copied = 0;
  for (std::size_t pos = 0; pos + 1 < text.size(); ++pos) {
    if (text[pos] != '\\') continue;
    const char32_t unit = SurrogateEscapeAt(text, pos);
    if (unit == 0) {
      ++pos;  // skip the escaped character ("\\" must not start another escape)
      continue;
    }
    const char32_t next = SurrogateEscapeAt(text, pos + 6);
    if (unit <= 0xDBFF && next >= 0xDC00) {
      pos += 11;  // a proper pair: the parser decodes it
      continue;
    }
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text.substr(copied, pos - copied));
    text::AppendUtf8(out, unit);
    copied = pos + 6;
    pos += 5;
  }
  if (any) out.append(text.substr(copied));
  return any;
}

[[noreturn]] void Fail(std::size_t offset, const std::string& reason) {
  throw EJSONParseError("Invalid JSON at offset " + std::to_string(offset) + ": " + reason);
}

std::unique_ptr<TJSONValue> Parse(std::string_view text, bool rawSurrogates, std::size_t maxValues) {
  boost::json::parse_options options;
  options.max_depth = kMaxJSONDepth;
  options.allow_invalid_utf8 = rawSurrogates;
  boost::json::basic_parser<TBuilder> parser(options);
  parser.handler().SetMaxValues(maxValues);
  parser.handler().SetInput(text);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (parser.handler().TooManyValues())
    throw EJSONTooManyValues("Invalid JSON at offset " + std::to_string(used) + ": more than " +
                             std::to_string(maxValues) + " values");
  if (ec) Fail(used, ec.message());
  if (!parser.done() || used != text.size()) Fail(used, "unexpected text after the value");
  return parser.handler().TakeRoot();
}

}  // namespace

std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, std::size_t maxValues) {
  std::string rewritten;
  if (!RewriteLoneSurrogates(text, rewritten)) return Parse(text, false, maxValues);
  if (!text::IsValidUtf8(text)) Fail(0, "text is not valid UTF-8");
  return Parse(rewritten, true, maxValues);
}

}  // namespace corvalis::json
