#include "platform/storage/FDJSONStream.h"

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "platform/text/Base64.h"

namespace corvalis::db {

std::string EncodeFDJSONStream(const TFDStorage& storage) {
  return text::EncodeBase64Lines(Deflate(WriteFDBinary(storage)));
}

TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated) {
  return ReadFDBinary(Inflate(text::DecodeBase64Lines(text), maxInflated));
}

TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated, TFDReadBudget& budget) {
  std::string stream;
  {
    const std::string compressed = text::DecodeBase64Lines(text);
    stream = Inflate(compressed, maxInflated);
  }
  return ReadFDBinary(stream, budget);
}

}  // namespace corvalis::db
