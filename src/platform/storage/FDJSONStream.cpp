#include "platform/storage/FDJSONStream.h"

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "platform/text/Base64.h"

namespace corvalis::db {

std::string EncodeFDJSONStream(const TFDStorage& storage) {
  return text::EncodeBase64Lines(Deflate(WriteFDBinary(storage)));
}

namespace {

// The entry's stream: its text decoded a piece at a time straight into the inflater, so no
// whole copy of the compressed bytes is held.
std::string InflateText(std::string_view text, std::size_t maxInflated) {
  TInflater inflater(maxInflated, text.size() / 4 * 3);
  text::DecodeBase64LinesTo(text, [&](std::string_view compressed) { inflater.Put(compressed); });
  return inflater.Finish();
}

}  // namespace

TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated) {
  return ReadFDBinary(InflateText(text, maxInflated));
}

TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated, TFDReadBudget& budget) {
  return ReadFDBinary(InflateText(text, maxInflated), budget);
}

}  // namespace corvalis::db
