// libFuzzer target for the JSON parser. Any input either fails with the parser's own error or
// gives a value whose compact text reads back to the same text (write, read, write: a fixed
// point), so nothing the parser accepts is lost or altered on its way back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"

using namespace corvalis::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<TJSONValue> value;
  try {
    value = ParseJSONValue(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EJSONParseError&) {
    return 0;
  }
  // With a limit below the values it holds the parse is refused, never cut short silently.
  try {
    ParseJSONValue(std::string_view(reinterpret_cast<const char*>(data), size), 8);
  } catch (const EJSONTooManyValues&) {
  } catch (const EJSONParseError&) {
    std::abort();  // the text parsed whole above
  }
  const std::string once = ToJSON(*value);
  std::string twice;
  try {
    twice = ToJSON(*ParseJSONValue(once));
  } catch (const EJSONParseError&) {
    std::abort();  // the writer wrote what the parser refuses
  }
  if (once != twice) std::abort();
  return 0;
}
