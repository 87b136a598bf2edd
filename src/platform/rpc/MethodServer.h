#pragma once
// The method server (TDSServer): server classes with their life cycles and published methods,
// looked up by full name "<class>.<method>" without regard to case.
//
// Registration happens before Start; Start builds the method table (the administrative class
// first, then the classes in the order they were added). After Start the server is only read,
// so request threads share it without locks.
//
// A method is registered from a member function; parameter and result types map to the wire
// through TDSParamTraits and TDSResultTraits (specialise them for further types):
//   AddMethod(cls, &TCorvalisWS::EchoString, "EchoString", {"Value"}, RoleAuth("admin"));
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JSONValue.h"
#include "platform/json/JSONWriter.h"
#include "platform/rpc/ReplyCache.h"
#include "platform/rpc/ReplyText.h"
#include "platform/rpc/RoleAuth.h"

namespace corvalis::rpc {

enum class TDSLifeCycle { Server, Session, Invocation };
std::string_view LifeCycleName(TDSLifeCycle lifeCycle);  // "Server", "Session", "Invocation"

// One input value of a call: null, or a JSON value (a URL segment arrives as a JSON string).
using TDSArgument = std::unique_ptr<json::TJSONValue>;

struct TDSParameter {
  std::string Name;
  std::string TypeName;  // as published: "string", "TFDJSONDeltas", ...
};

// The length of a method's last reply text, so that the next one is reserved at once: a large
// reply grown by doubling copies itself on the way and touches twice the memory it needs. Any
// thread may read and note it; a copy starts from the value copied.
class TReplySizeHint {
public:
  TReplySizeHint() = default;
  TReplySizeHint(const TReplySizeHint& other) : FSize(other.Get()) {}
  TReplySizeHint& operator=(const TReplySizeHint& other) {
    Note(other.Get());
    return *this;
  }
  std::size_t Get() const { return FSize.load(std::memory_order_relaxed); }
  void Note(std::size_t size) const { FSize.store(size, std::memory_order_relaxed); }

private:
  mutable std::atomic<std::size_t> FSize{0};
};

struct TDSMethod {
  std::string ClassName;
  std::string MethodName;
  std::vector<TDSParameter> Parameters;  // input parameters in declared order
  std::string ResultTypeName;            // empty: no result
  TRoleAuth Roles;
  // Runs the method on an instance of its class and appends the JSON text of its result to
  // `out` while the instance lives (a result may still read from it: the large ones are written
  // from their rows straight into the reply, and may flush it in parts). Returns false,
  // appending nothing, for a method without result. Arguments missing or null arrive as nullptr.
  std::function<bool(void* instance, std::vector<TDSArgument>& arguments, TReplyText& out)> Invoke;
  TReplySizeHint ReplySize;
  // Set for a method whose reply depends only on its arguments and the state of the data it
  // reads: its replies are kept there, carry an ETag and "Cache-Control: private, no-cache",
  // and a GET naming the ETag in If-None-Match is answered 304 (RestDispatcher.h).
  std::shared_ptr<TReplyCache> Cache;
  // Set for a method whose parameters can take less than the listener lets a body be: the
  // longest body a call may carry, asked at each call. A longer one is refused with 413
  // before it is parsed (RestDispatcher.h).
  std::function<std::size_t()> MaxBodyBytes;

  std::string FullName() const { return ClassName + "." + MethodName; }
};

struct TDSServerClass {
  std::string ClassName;
  TDSLifeCycle LifeCycle = TDSLifeCycle::Invocation;
  // A new instance of the class; "Invocation" classes get one per call, released after it.
  std::function<std::shared_ptr<void>()> CreateInstance;
  std::vector<TDSMethod> Methods;
};

// The default of TDSServer::BodyValuesPerParameter: at about 100 bytes a value, some 6 MiB of
// parse tree per parameter.
inline constexpr std::size_t kDefaultBodyValuesPerParameter = 65536;

// The default of TDSServer::ReplyHeldWhole: every demo table's reply, with room to spare.
inline constexpr std::size_t kDefaultReplyHeldWhole = 16 * 1024 * 1024;

class EMethodServerError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TDSServer {
public:
  TDSServer();

  // Adds a class before Start; the factory must give an instance ("OnGetClass").
  TDSServerClass& AddServerClass(std::string className, TDSLifeCycle lifeCycle,
                                 std::function<std::shared_ptr<void>()> createInstance);

  void Start();
  void Stop();
  bool Started() const { return FStarted; }

  // Classes in table order: "DSAdmin" first, then the added classes.
  const std::vector<TDSServerClass>& Classes() const { return FClasses; }

  // Finds "<class>.<method>" without regard to case; a method name in double quotes is found
  // as if unquoted. nullptr when there is no such method or the server is not started.
  const TDSMethod* FindMethod(std::string_view fullName) const;
  const TDSServerClass* FindClass(std::string_view className) const;

  // The JSON values a request body may hold per input parameter of the method it calls (its
  // parse stops past that, so one body's parse tree stays small whatever its size). Set before
  // the server is reached by requests.
  std::size_t BodyValuesPerParameter() const { return FBodyValuesPerParameter; }
  void SetBodyValuesPerParameter(std::size_t values) { FBodyValuesPerParameter = values; }

  // A reply of rows is held whole up to this many bytes of text, so that a failure while it is
  // made is still answered as one (500 and its message); past it, it goes out in parts where the
  // listener offers them. Set before the server is reached by requests.
  std::size_t ReplyHeldWhole() const { return FReplyHeldWhole; }
  void SetReplyHeldWhole(std::size_t bytes) { FReplyHeldWhole = bytes; }

  // Calls that ended with a database error, for the operator's metrics. Thread-safe.
  void CountDatabaseError() const { FDatabaseErrors->fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t DatabaseErrors() const { return FDatabaseErrors->load(std::memory_order_relaxed); }

private:
  std::vector<TDSServerClass> FClasses;
  bool FStarted = false;
  std::size_t FBodyValuesPerParameter = kDefaultBodyValuesPerParameter;
  std::size_t FReplyHeldWhole = kDefaultReplyHeldWhole;
  // Behind a pointer: the server stays movable while it is being built.
  std::unique_ptr<std::atomic<std::uint64_t>> FDatabaseErrors = std::make_unique<std::atomic<std::uint64_t>>(0);
};

// ---- Registration from member functions ----------------------------------------------------

template <class T>
struct TDSParamTraits;  // static constexpr const char* TypeName; static T From(TDSArgument&);

template <>
struct TDSParamTraits<std::string> {
  static constexpr const char* TypeName = "string";
  // A JSON string gives its text; null or a missing value the empty text; another JSON value
  // its JSON text.
  static std::string From(TDSArgument& argument);
};

template <class T>
struct TDSResultTraits;  // static constexpr const char* TypeName; static void Append(std::string& out, T&&);
                         // (or Append(TReplyText& out, T&&) for a result that may flush the reply)

template <>
struct TDSResultTraits<std::string> {
  static constexpr const char* TypeName = "string";
  static void Append(std::string& out, std::string&& value);
};

template <class J>
requires std::is_base_of_v<json::TJSONValue, J>
struct TDSResultTraits<std::unique_ptr<J>> {
  static constexpr const char* TypeName = J::kKind == json::TJSONKind::Array ? "TJSONArray" : "TJSONValue";
  static void Append(std::string& out, std::unique_ptr<J>&& value) {
    if (!value) out.append("null");  // no array: null on the wire
    else json::AppendJSON(out, *value);
  }
};

template <class C, class R, class... A>
void AddMethod(TDSServerClass& serverClass, R (C::*method)(A...), std::string name,
               std::array<std::string, sizeof...(A)> parameterNames, TRoleAuth roles = {}) {
  TDSMethod entry;
  entry.ClassName = serverClass.ClassName;
  entry.MethodName = std::move(name);
  const char* typeNames[] = {TDSParamTraits<std::decay_t<A>>::TypeName..., nullptr};
  for (std::size_t i = 0; i < sizeof...(A); ++i) entry.Parameters.push_back({parameterNames[i], typeNames[i]});
  if constexpr (!std::is_void_v<R>) entry.ResultTypeName = TDSResultTraits<R>::TypeName;
  entry.Roles = std::move(roles);
  entry.Invoke = [method](void* instance, std::vector<TDSArgument>& arguments, TReplyText& out) -> bool {
    arguments.resize(sizeof...(A));
    return [&]<std::size_t... I>(std::index_sequence<I...>)->bool {
      auto& object = *static_cast<C*>(instance);
      if constexpr (std::is_void_v<R>) {
        (object.*method)(TDSParamTraits<std::decay_t<A>>::From(arguments[I])...);
        return false;
      } else {
        if constexpr (requires(TReplyText & text, R && result) { TDSResultTraits<R>::Append(text, std::move(result)); })
          TDSResultTraits<R>::Append(out, (object.*method)(TDSParamTraits<std::decay_t<A>>::From(arguments[I])...));
        else
          TDSResultTraits<R>::Append(out.Text,
                                     (object.*method)(TDSParamTraits<std::decay_t<A>>::From(arguments[I])...));
        return true;
      }
    }
    (std::index_sequence_for<A...>{});
  };
  serverClass.Methods.push_back(std::move(entry));
}

}  // namespace corvalis::rpc
