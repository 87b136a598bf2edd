#pragma once
// Replies kept in memory for methods whose result depends only on their arguments and on the
// state of the data they read (reference tables): a reply is made once per state and served
// to every caller from the same buffer, plain or gzipped, with a strong ETag per form.
//
// The state is a text that the data's owner gives (TReplyCache::TStateOf) and that changes
// with every committed change; a kept reply serves only calls that find the same state, and
// a new state drops every reply of the old one. No state (nullopt): the replies are not kept
// then, and calls run as they would without a cache. With a time to live, a reply is also
// dropped that long after it was made; a state "" with a time to live is how a database that
// cannot tell its changes is kept at all.
//
// Bounded: the bodies kept (both forms) and their keys stay within MaxBytes, the least
// recently used going first; a reply larger than that is served but not kept. Callers that
// ask for the same reply while it is being made wait for it and share it (one reply made, not
// one per caller); a failure while making it reaches each of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace corvalis::rpc {

struct TReplyCacheSettings {
  std::size_t MaxBytes = 64 * 1024 * 1024;  // 0: nothing kept
  std::chrono::seconds TimeToLive{0};       // 0: until the state changes
};

// One form of a kept reply: its bytes, shared with every reply that sends them, and their
// strong ETag (quoted).
struct TReplyForm {
  std::shared_ptr<const std::string> Body;
  std::string ETag;
};

// The strong ETag of `bytes`: a hash of them, so it is the same on every instance for the same
// bytes.
std::string StrongETag(std::string_view bytes);
// The same from the SHA-256 digest of the bytes (`size` bytes of it).
std::string ETagOfDigest(const unsigned char* digest, unsigned int size);

// A reply as its maker gives it: the text, and its ETag when the maker has it already (an
// empty one is computed from the text).
struct TMadeReply {
  TMadeReply(std::string body, std::string etag = {}) : Body(std::move(body)), ETag(std::move(etag)) {}
  std::string Body;
  std::string ETag;
};

// True when an If-None-Match value names `etag` (weak comparison, as for GET) or is "*".
bool NoneMatchNames(std::string_view ifNoneMatch, std::string_view etag);

class TKeptReply {
public:
  explicit TKeptReply(TMadeReply made);
  const TReplyForm& Plain() const { return FPlain; }
  // The gzipped form; the first caller makes it (`made` set true), the others wait for it.
  const TReplyForm& Gzipped(bool* made = nullptr) const;

private:
  TReplyForm FPlain;
  mutable std::once_flag FGzipOnce;
  mutable TReplyForm FGzip;
};

class TReplyCache {
public:
  using TStateOf = std::function<std::optional<std::string>()>;
  using TMake = std::function<TMadeReply()>;

  TReplyCache(TReplyCacheSettings settings, TStateOf stateOf);

  const TReplyCacheSettings& Settings() const { return FSettings; }
  // The data's state now; nullopt when replies are not to be kept (no state, or nothing may
  // be kept at all).
  std::optional<std::string> State() const;

  // The reply for `key` in `state`: kept, or made by `make` (once for all who ask meanwhile).
  // Rethrows what `make` threw.
  std::shared_ptr<const TKeptReply> Get(const std::string& state, const std::string& key, const TMake& make);
  // The reply kept for `key` in `state`, counted as a hit; null when none is kept for that
  // state now (not made yet, being made, too old, or another state is kept). Makes nothing,
  // waits for nothing, drops nothing.
  std::shared_ptr<const TKeptReply> Find(const std::string& state, const std::string& key);
  // The gzipped form of `reply` (kept under `key`), counted in the bound once it is made.
  const TReplyForm& Gzipped(const std::string& key, const std::shared_ptr<const TKeptReply>& reply);

  struct TCounts {
    std::uint64_t Hits = 0;
    std::uint64_t Made = 0;    // replies made (by one caller for all who waited)
    std::uint64_t Shared = 0;  // callers that waited for a reply being made
    std::size_t Entries = 0;
    std::size_t Bytes = 0;
  };
  TCounts Counts() const;

private:
  using TClock = std::chrono::steady_clock;
  struct TEntry {
    std::string Key;
    std::shared_ptr<const TKeptReply> Reply;
    TClock::time_point Made;
    std::size_t Bytes = 0;
  };
  using TList = std::list<TEntry>;

  void EnterState(const std::string& state);  // FLock held
  void Drop(TList::iterator entry);           // FLock held
  void Trim();                                // FLock held

  const TReplyCacheSettings FSettings;
  const TStateOf FStateOf;
  mutable std::mutex FLock;
  std::string FState;
  TList FEntries;  // most recently used first
  // By the entry's own key: each key is held once, in its entry, as the bound counts it.
  std::unordered_map<std::string_view, TList::iterator> FByKey;
  // Replies being made, by state and key.
  std::unordered_map<std::string, std::shared_future<std::shared_ptr<const TKeptReply>>> FMaking;
  std::size_t FBytes = 0;
  TCounts FCounts;
};

}  // namespace corvalis::rpc
