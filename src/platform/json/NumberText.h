#pragma once
// Texts of JSON numbers.
//
// A double is written in the general form with at most 15 significant digits: fixed notation
// while the value has at most 15 integer digits and is at least 0.00001 in magnitude,
// otherwise "d.dddE[-]x" (no "+", no leading zeros in the exponent); trailing zeros and a
// bare decimal point never appear; zero is "0". The decimal separator is "." unless a caller
// asks for a regional one. Non-finite values give "NAN", "INF" and "-INF" (texts only; the JSON
// writer puts null on the wire for them).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis::json {

// Longest text FormatFloat/FormatInt64 produce with a one-byte separator.
inline constexpr std::size_t kMaxNumberText = 32;

// Writes the text into buf (at least kMaxNumberText bytes); returns its length.
std::size_t FormatFloat(double value, char* buf);
std::size_t FormatInt64(std::int64_t value, char* buf);

// The general form with a regional decimal separator.
std::string FloatToText(double value, std::string_view decimalSeparator = ".");

// True for "-"? digits+ : the texts that are written as integers.
bool IsIntegerText(std::string_view text);

// Strict readers: the whole text must be the number. TextToFloat accepts an optional sign,
// digits with the given decimal separator and an optional exponent.
std::optional<std::int64_t> TextToInt64(std::string_view text);
std::optional<double> TextToFloat(std::string_view text, std::string_view decimalSeparator = ".");

}  // namespace corvalis::json
