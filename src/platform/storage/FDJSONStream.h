#pragma once
// One binary storage stream as a list entry carries it: the stream, compressed with zlib, as
// Base64 text in lines of 76 characters.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDStorage.h"
#include "platform/storage/ZlibStream.h"

namespace corvalis::db {

std::string EncodeFDJSONStream(const TFDStorage& storage);
// Raises text::EBase64Error, EZlibError or EFDStorageError; a stream inflating beyond
// maxInflated is refused.
TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated = kMaxInflatedStreamSize);
// The same within `budget` (FDBinaryReader.h). The text is decoded into the inflater a piece
// at a time, so a decode holds the inflated stream and what the budget lets it keep.
TFDStorage DecodeFDJSONStream(std::string_view text, std::size_t maxInflated, TFDReadBudget& budget);

}  // namespace corvalis::db
