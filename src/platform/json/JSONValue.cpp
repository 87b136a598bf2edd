/*
 * Implements the JSON value tree: reading a value as text or as a boolean, deep copying, building
 * numbers, and editing objects and arrays. Conversions switch on the stored kind and then downcast
 * statically, so that tag must match the concrete class. Numbers carry a text and a double side by
 * side, and each method picks the one that loses nothing for its purpose. The adding methods
 * refuse null pointers, because the accessors and Clone dereference every member and element
 * unchecked.
 */
#include "platform/json/JSONValue.h"

#include <cmath>
#include <cstring>

#include "platform/json/NumberText.h"
#include "platform/text/AsciiText.h"

namespace corvalis::json {

// ---- TJSONValue ----

std::string TJSONValue::Value(const TFormatSettings& settings) const {
  switch (FKind) {
    case TJSONKind::Null: return "null";
    case TJSONKind::True: return "true";
    case TJSONKind::False: return "false";
    case TJSONKind::String: return std::string(static_cast<const TJSONString*>(this)->Str());
    case TJSONKind::Number: {
      const auto& number = static_cast<const TJSONNumber&>(*this);
      // Integer text bypasses the double, which is exact only up to 2^53: 9007199254740993 would
      // otherwise come back as 9007199254740992.
      if (number.IsInteger()) return std::string(number.Text());
      return FloatToText(number.AsDouble(), settings.DecimalSeparator);
    }
    case TJSONKind::Object:
    case TJSONKind::Array: return {};
  }
  return {};
}

std::optional<bool> TJSONValue::TryAsBoolean(const TFormatSettings& settings) const {
  switch (FKind) {
    case TJSONKind::True: return true;
    case TJSONKind::False: return false;
    // A NaN compares unequal to zero, so it gives true.
    case TJSONKind::Number: return static_cast<const TJSONNumber*>(this)->AsDouble() != 0;
    case TJSONKind::String: {
      const std::string_view text = static_cast<const TJSONString*>(this)->Str();
      if (text::SameTextAscii(text, "true")) return true;
      if (text::SameTextAscii(text, "false")) return false;
      if (const auto number = TextToFloat(text, settings.DecimalSeparator)) return *number != 0;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::unique_ptr<TJSONValue> TJSONValue::Clone() const {
  switch (FKind) {
    case TJSONKind::Null: return std::make_unique<TJSONNull>();
    case TJSONKind::True: return std::make_unique<TJSONTrue>();
    case TJSONKind::False: return std::make_unique<TJSONFalse>();
    case TJSONKind::String: return std::make_unique<TJSONString>(static_cast<const TJSONString*>(this)->Str());
    case TJSONKind::Number: {
      const auto& number = static_cast<const TJSONNumber&>(*this);
      // Passing on both text and double keeps the original spelling, such as "1.50", and avoids
      // parsing it again.
      return TJSONNumber::FromText(number.Text(), number.AsDouble());
    }
    case TJSONKind::Object: {
      auto copy = std::make_unique<TJSONObject>();
      const auto& object = static_cast<const TJSONObject&>(*this);
      copy->Reserve(object.Count());
      // AddPair would drop a member with an empty name here. Clone recurses once per nesting
      // level, so stack use grows with depth.
      for (const TJSONPair& pair : object) copy->AppendPair(pair.Name(), pair.JsonValue().Clone());
      return copy;
    }
    case TJSONKind::Array: {
      auto copy = std::make_unique<TJSONArray>();
      const auto& array = static_cast<const TJSONArray&>(*this);
      copy->Reserve(array.Count());
      for (const TJSONValue& item : array) copy->Add(item.Clone());
      return copy;
    }
  }
  return nullptr;
}

// ---- TJSONNumber ----

TJSONNumber::TJSONNumber(std::int64_t value) : TJSONValue(kKind), FDouble(static_cast<double>(value)) {
  char buf[kMaxNumberText];
  FText = TJSONText(std::string_view(buf, FormatInt64(value, buf)));
}

TJSONNumber::TJSONNumber(double value) : TJSONValue(kKind), FDouble(value) {
  char buf[kMaxNumberText];
  FText = TJSONText(std::string_view(buf, FormatFloat(value, buf)));
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string_view text, double value) {
  // The default constructor is private, which rules out std::make_unique.
  std::unique_ptr<TJSONNumber> number(new TJSONNumber());
  number->FDouble = value;
  number->FText = TJSONText(text);
  return number;
}

bool TJSONNumber::IsInteger() const { return IsIntegerText(Text()); }

// An integer too long for a double may carry infinity in FDouble, yet its digits are still valid
// JSON, so it counts as finite.
bool TJSONNumber::IsFinite() const { return std::isfinite(FDouble) || IsInteger(); }

// ---- TJSONObject ----

TJSONObject& TJSONObject::AddPair(std::string_view name, std::unique_ptr<TJSONValue> value) {
  if (!name.empty() && value) FPairs.emplace_back(name, std::move(value));
  return *this;
}

TJSONObject& TJSONObject::AddPair(std::string_view name, std::string value) {
  if (!name.empty()) FPairs.emplace_back(name, std::make_unique<TJSONString>(std::move(value)));
  return *this;
}

TJSONObject& TJSONObject::AppendPair(std::string_view name, std::unique_ptr<TJSONValue> value) {
  if (value) FPairs.emplace_back(name, std::move(value));
  return *this;
}

TJSONValue* TJSONObject::GetValue(std::string_view name) const {
  // Linear search in insertion order, so the earliest of repeated names wins.
  for (const TJSONPair& pair : FPairs)
    if (pair.Name() == name) return &pair.JsonValue();
  return nullptr;
}

std::unique_ptr<TJSONValue> TJSONObject::RemovePair(std::string_view name) {
  for (auto it = FPairs.begin(); it != FPairs.end(); ++it) {
    if (it->Name() == name) {
      // The value must leave the pair before erase destroys it. Later duplicates stay: after
      // removing "a" from a:1, a:2, GetValue("a") finds 2.
      std::unique_ptr<TJSONValue> value = std::move(it->FValue);
      FPairs.erase(it);
      return value;
    }
  }
  return nullptr;
}

// ---- TJSONArray ----

TJSONArray& TJSONArray::Add(std::unique_ptr<TJSONValue> value) {
  if (value) FItems.push_back(std::move(value));
  return *this;
}

TJSONArray& TJSONArray::Add(std::string value) {
  FItems.push_back(std::make_unique<TJSONString>(std::move(value)));
  return *this;
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(std::size_t index) {
  // at() throws std::out_of_range for a bad index before anything changes. Erasing then shifts
  // later elements down by one.
  std::unique_ptr<TJSONValue> value = std::move(FItems.at(index));
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
  return value;
}

}  // namespace corvalis::json
