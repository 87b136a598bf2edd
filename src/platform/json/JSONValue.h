#pragma once
// The JSON value model.
//
// Ownership: a value belongs to exactly one owner. Objects and arrays own their members and
// elements through std::unique_ptr; a value handed to AddPair/Add moves into its container, and
// the outermost value belongs to whoever holds its unique_ptr. Raw pointers that accessors
// return are borrowed and live as long as their container.
//
// Strings are UTF-8 (lone surrogates in the 3-byte form, see Utf8.h). A number keeps its text:
// numbers built from integers and doubles get the texts of NumberText.h, numbers read by the
// parser keep the text of the document.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/FormatSettings.h"
#include "platform/memory/NodePool.h"

namespace corvalis::json {

// Raised by the checked casts (TJSONValue::As) when a value is of another kind.
class EInvalidCast : public std::runtime_error {
public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

enum class TJSONKind : std::uint8_t { Null, False, True, Number, String, Object, Array };

// Text kept inline up to kInline bytes (member names, dates, codes); longer text in a block
// of its own from the node pool (operator new beyond the pool's sizes). A string handed over
// longer than the pool's blocks is kept as it is, not copied (a parsed text of megabytes is
// never held twice).
class TJSONText {
public:
  static constexpr std::size_t kInline = 39;
  TJSONText() : FShort{}, FSize(0) {}
  explicit TJSONText(std::string_view text) { Init(text); }
  explicit TJSONText(std::string&& text) {
    if (text.size() <= memory::kMaxPooledNode) {
      Init(text);
    } else {
      FOwned = new std::string(std::move(text));
      FSize = kOwned;
    }
  }
  TJSONText(TJSONText&& other) noexcept {
    if (other.FSize == kLong) {
      FLong = other.FLong;
      FSize = kLong;
      other.FSize = 0;  // the block moved
    } else if (other.FSize == kOwned) {
      FOwned = other.FOwned;
      FSize = kOwned;
      other.FSize = 0;
    } else {
      Init(other.View());
    }
  }
  TJSONText& operator=(TJSONText&& other) noexcept {
    if (this != &other) {
      this->~TJSONText();
      new (this) TJSONText(std::move(other));
    }
    return *this;
  }
  TJSONText(const TJSONText&) = delete;
  TJSONText& operator=(const TJSONText&) = delete;
  ~TJSONText() {
    if (FSize == kLong) memory::FreeNode(FLong.Data, FLong.Size);
    if (FSize == kOwned) delete FOwned;
  }
  std::string_view View() const {
    if (FSize == kLong) return std::string_view(FLong.Data, FLong.Size);
    if (FSize == kOwned) return *FOwned;
    return std::string_view(FShort, FSize);
  }

private:
  static constexpr std::uint8_t kLong = 0xFF;
  static constexpr std::uint8_t kOwned = 0xFE;
  struct TLong {
    char* Data;
    std::size_t Size;
  };
  void Init(std::string_view text) {
    if (text.size() <= kInline) {
      text.copy(FShort, text.size());
      FSize = static_cast<std::uint8_t>(text.size());
    } else {
      FLong.Data = static_cast<char*>(memory::AllocateNode(text.size()));
      FLong.Size = text.size();
      text.copy(FLong.Data, text.size());
      FSize = kLong;
    }
  }
  union {
    char FShort[kInline];
    TLong FLong;
    std::string* FOwned;
  };
  std::uint8_t FSize;
};

class TJSONValue {
public:
  virtual ~TJSONValue() = default;
  TJSONValue(const TJSONValue&) = delete;
  TJSONValue& operator=(const TJSONValue&) = delete;

  TJSONKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TJSONKind::Null; }

  // The value's text: a string's content; a number's text when it is written as an integer,
  // otherwise the number as a double in the general form with the settings' decimal separator;
  // "true", "false", "null"; the empty text for objects and arrays.
  std::string Value(const TFormatSettings& settings = ProcessFormatSettings()) const;

  // true/false literals give themselves; a string's content or a number's text gives true for
  // a number other than zero or "true" in any letter case, false for zero or "false" in any
  // letter case (numbers read with the settings' decimal separator); anything else gives none.
  std::optional<bool> TryAsBoolean(const TFormatSettings& settings = ProcessFormatSettings()) const;

  // Checked cast to a concrete kind; EInvalidCast when the value is of another kind.
  template <class T>
  T& As() {
    if (FKind != T::kKind) throw EInvalidCast();
    return static_cast<T&>(*this);
  }
  template <class T>
  const T& As() const {
    return const_cast<TJSONValue*>(this)->As<T>();
  }
  // Unchecked-kind pointer: nullptr when the value is of another kind.
  template <class T>
  T* TryAs() {
    return FKind == T::kKind ? static_cast<T*>(this) : nullptr;
  }
  template <class T>
  const T* TryAs() const {
    return FKind == T::kKind ? static_cast<const T*>(this) : nullptr;
  }

  // A deep copy.
  std::unique_ptr<TJSONValue> Clone() const;

  // Nodes come from the node pool (NodePool.h).
  static void* operator new(std::size_t size) { return memory::AllocateNode(size); }
  static void operator delete(void* block, std::size_t size) noexcept { memory::FreeNode(block, size); }

protected:
  explicit TJSONValue(TJSONKind kind) : FKind(kind) {}

private:
  TJSONKind FKind;
};

class TJSONNull final : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::Null;
  TJSONNull() : TJSONValue(kKind) {}
};

class TJSONTrue final : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::True;
  TJSONTrue() : TJSONValue(kKind) {}
};

class TJSONFalse final : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::False;
  TJSONFalse() : TJSONValue(kKind) {}
};

class TJSONString final : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::String;
  TJSONString() : TJSONValue(kKind) {}
  explicit TJSONString(const std::string& value) : TJSONValue(kKind), FValue(std::string_view(value)) {}
  explicit TJSONString(std::string_view value) : TJSONValue(kKind), FValue(value) {}
  explicit TJSONString(std::string&& value) : TJSONValue(kKind), FValue(std::move(value)) {}
  explicit TJSONString(const char* value) : TJSONValue(kKind), FValue(std::string_view(value)) {}
  std::string_view Str() const { return FValue.View(); }

private:
  TJSONText FValue;
};

class TJSONNumber final : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::Number;
  explicit TJSONNumber(std::int32_t value) : TJSONNumber(static_cast<std::int64_t>(value)) {}
  explicit TJSONNumber(std::int64_t value);
  explicit TJSONNumber(double value);
  // A number with a given JSON number text (the parser's form); the text is not checked.
  static std::unique_ptr<TJSONNumber> FromText(std::string_view text, double value);

  std::string_view Text() const { return FText.View(); }
  double AsDouble() const { return FDouble; }
  // True when the text is written as an integer ("-"? digits).
  bool IsInteger() const;
  // Non-finite doubles have no JSON text; the writer puts null on the wire for them.
  bool IsFinite() const;

private:
  TJSONNumber() : TJSONValue(kKind) {}

  double FDouble = 0;
  TJSONText FText;  // texts built from integers and doubles always fit inline
};

class TJSONPair {
public:
  TJSONPair(std::string_view name, std::unique_ptr<TJSONValue> value) : FName(name), FValue(std::move(value)) {}
  std::string_view Name() const { return FName.View(); }
  TJSONValue& JsonValue() const { return *FValue; }

private:
  friend class TJSONObject;
  TJSONText FName;
  std::unique_ptr<TJSONValue> FValue;
};

// Members in insertion order; a name may occur more than once.
class TJSONObject : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::Object;
  TJSONObject() : TJSONValue(kKind) {}

  // Adds the pair at the end; adds nothing when the name is empty or the value is absent.
  TJSONObject& AddPair(std::string_view name, std::unique_ptr<TJSONValue> value);
  TJSONObject& AddPair(std::string_view name, std::string value);  // a string member
  // Adds the pair whatever its name (the empty name included): the parser's form, which keeps
  // what the document holds. An absent value still adds nothing.
  TJSONObject& AppendPair(std::string_view name, std::unique_ptr<TJSONValue> value);

  std::size_t Count() const { return FPairs.size(); }
  const TJSONPair& Pairs(std::size_t index) const { return FPairs[index]; }
  auto begin() const { return FPairs.begin(); }
  auto end() const { return FPairs.end(); }

  // The value of the first pair with exactly this name, or nullptr.
  TJSONValue* GetValue(std::string_view name) const;
  // Removes and returns the first pair's value with this name (nullptr when none).
  std::unique_ptr<TJSONValue> RemovePair(std::string_view name);

  void Reserve(std::size_t count) { FPairs.reserve(count); }

private:
  std::vector<TJSONPair, memory::TNodeAllocator<TJSONPair>> FPairs;
};

class TJSONArray : public TJSONValue {
public:
  static constexpr TJSONKind kKind = TJSONKind::Array;
  TJSONArray() : TJSONValue(kKind) {}

  // Appends the element; an absent value adds nothing.
  TJSONArray& Add(std::unique_ptr<TJSONValue> value);
  TJSONArray& Add(std::string value);  // a string element

  std::size_t Count() const { return FItems.size(); }
  TJSONValue& Items(std::size_t index) const { return *FItems[index]; }
  TJSONValue& operator[](std::size_t index) const { return *FItems[index]; }
  // Removes and returns an element.
  std::unique_ptr<TJSONValue> Remove(std::size_t index);

  void Reserve(std::size_t count) { FItems.reserve(count); }

  class const_iterator {
  public:
    using Base =
        std::vector<std::unique_ptr<TJSONValue>, memory::TNodeAllocator<std::unique_ptr<TJSONValue>>>::const_iterator;
    explicit const_iterator(Base it) : FIt(it) {}
    TJSONValue& operator*() const { return **FIt; }
    const_iterator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return FIt != other.FIt; }
    bool operator==(const const_iterator& other) const { return FIt == other.FIt; }

  private:
    Base FIt;
  };
  const_iterator begin() const { return const_iterator(FItems.begin()); }
  const_iterator end() const { return const_iterator(FItems.end()); }

private:
  std::vector<std::unique_ptr<TJSONValue>, memory::TNodeAllocator<std::unique_ptr<TJSONValue>>> FItems;
};

}  // namespace corvalis::json
