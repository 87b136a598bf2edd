/*
 * Under FLock, a request for a reply finds a kept entry, joins one being made, or registers a
 * promise and makes the reply itself with the lock released. FEntries, the index FByKey and the
 * sum FBytes describe the same entries and change together under that lock. Compression also runs
 * outside it, and the entry's size is raised afterwards. Callers read the state first and pass
 * that text in, so a reply is tied to the state seen before it was made.
 */
#include "platform/rpc/ReplyCache.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/http/ReplyCompression.h"
#include "platform/text/AsciiText.h"

namespace corvalis::rpc {
namespace {

// What an entry costs beside its bodies and key: the list node, the index, the reply object.
constexpr std::size_t kEntryOverhead = 256;

}  // namespace

std::string StrongETag(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return ETagOfDigest(digest, size);
}

std::string ETagOfDigest(const unsigned char* digest, unsigned int size) {
  // 128 bits of the hash: no two forms of a table meet by chance.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // At most 16 bytes are used, so a SHA-256 digest gives 32 hex digits, 34 characters with the
  // quotes; a byte 0x3f becomes "3" then "f".
  for (unsigned int i = 0; i < 16 && i < size; ++i) {
    tag.push_back(kHex[digest[i] >> 4]);
    tag.push_back(kHex[digest[i] & 15]);
  }
  tag.push_back('"');
  return tag;
}

bool NoneMatchNames(std::string_view ifNoneMatch, std::string_view etag) {
  if (text::Trim(ifNoneMatch) == "*") return true;
  while (!ifNoneMatch.empty()) {
    const auto comma = ifNoneMatch.find(',');
    std::string_view candidate = text::Trim(ifNoneMatch.substr(0, comma));
    ifNoneMatch = comma == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(comma + 1);
    if (candidate.starts_with("W/")) candidate.remove_prefix(2);  // weak comparison
    if (candidate == etag) return true;
  }
  return false;
}

TKeptReply::TKeptReply(TMadeReply made) {
  // The tag is taken before the body is moved away; the other order would hash a moved-from
  // string.
  FPlain.ETag = made.ETag.empty() ? StrongETag(made.Body) : std::move(made.ETag);
  FPlain.Body = std::make_shared<const std::string>(std::move(made.Body));
}

const TReplyForm& TKeptReply::Gzipped(bool* made) const {
  // If compression throws, the flag stays unset and the next caller tries again. Only the caller
  // whose lambda ran sees `made` set, so the size is counted once.
  std::call_once(FGzipOnce, [&] {
    auto gzip = http::Gzip(*FPlain.Body);
    FGzip.ETag = StrongETag(gzip);
    FGzip.Body = std::make_shared<const std::string>(std::move(gzip));
    if (made) *made = true;
  });
  return FGzip;
}

TReplyCache::TReplyCache(TReplyCacheSettings settings, TStateOf stateOf)
    : FSettings(settings), FStateOf(std::move(stateOf)) {}

std::optional<std::string> TReplyCache::State() const {
  if (FSettings.MaxBytes == 0 || !FStateOf) return std::nullopt;
  return FStateOf();
}

void TReplyCache::EnterState(const std::string& state) {
  if (state == FState) return;
  FState = state;
  while (!FEntries.empty()) Drop(std::prev(FEntries.end()));
}

void TReplyCache::Drop(TList::iterator entry) {
  FBytes -= entry->Bytes;
  // The index entry goes before the node, because its key is a view of the node's Key.
  FByKey.erase(entry->Key);
  FEntries.erase(entry);
}

void TReplyCache::Trim() {
  while (FBytes > FSettings.MaxBytes && !FEntries.empty()) Drop(std::prev(FEntries.end()));
}

std::shared_ptr<const TKeptReply> TReplyCache::Get(const std::string& state, const std::string& key,
                                                   const TMake& make) {
  std::string making = state;
  // The separator keeps state "1" with key "2x" apart from state "12" with key "x".
  making.push_back('\0');
  making += key;
  std::promise<std::shared_ptr<const TKeptReply>> promise;
  {
    std::unique_lock lock(FLock);
    EnterState(state);
    if (const auto found = FByKey.find(key); found != FByKey.end()) {
      const auto entry = found->second;
      if (FSettings.TimeToLive.count() == 0 || TClock::now() - entry->Made < FSettings.TimeToLive) {
        // Splicing moves the node without invalidating the iterator held in FByKey.
        FEntries.splice(FEntries.begin(), FEntries, entry);
        ++FCounts.Hits;
        return entry->Reply;
      }
      Drop(entry);
    }
    if (const auto pending = FMaking.find(making); pending != FMaking.end()) {
      auto wait = pending->second;
      ++FCounts.Shared;
      // The maker needs FLock to finish, so waiting with it held would deadlock.
      lock.unlock();
      return wait.get();
    }
    FMaking.emplace(making, promise.get_future().share());
  }
  std::shared_ptr<const TKeptReply> reply;
  try {
    reply = std::make_shared<const TKeptReply>(make());
  } catch (...) {
    {
      std::lock_guard lock(FLock);
      // Erased before the waiters are told, so a later caller makes the reply anew instead of
      // joining the failure.
      FMaking.erase(making);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  {
    std::lock_guard lock(FLock);
    FMaking.erase(making);
    ++FCounts.Made;
    // A 1000-byte body under a 20-byte key counts as 1276; the gzipped form is added once made.
    const std::size_t bytes = reply->Plain().Body->size() + key.size() + kEntryOverhead;
    // Made for a state that is already gone, or too large to keep: served, not kept.
    if (state == FState && bytes <= FSettings.MaxBytes) {
      if (const auto old = FByKey.find(key); old != FByKey.end()) Drop(old->second);
      FEntries.push_front(TEntry{key, reply, TClock::now(), bytes});
      // The view must be of the list node's Key, since the caller's `key` may not outlive this
      // call.
      FByKey.emplace(FEntries.front().Key, FEntries.begin());
      FBytes += bytes;
      Trim();
    }
  }
  promise.set_value(reply);
  return reply;
}

std::shared_ptr<const TKeptReply> TReplyCache::Find(const std::string& state, const std::string& key) {
  std::lock_guard lock(FLock);
  if (state != FState) return nullptr;
  const auto found = FByKey.find(key);
  if (found == FByKey.end()) return nullptr;
  const auto entry = found->second;
  if (FSettings.TimeToLive.count() != 0 && TClock::now() - entry->Made >= FSettings.TimeToLive) return nullptr;
  FEntries.splice(FEntries.begin(), FEntries, entry);
  ++FCounts.Hits;
  return entry->Reply;
}

const TReplyForm& TReplyCache::Gzipped(const std::string& key, const std::shared_ptr<const TKeptReply>& reply) {
  bool made = false;
  const TReplyForm& form = reply->Gzipped(&made);
  if (made) {
    std::lock_guard lock(FLock);
    // The entry may have been dropped or replaced during compression; its size grows only if it
    // still holds this very reply.
    if (const auto found = FByKey.find(key); found != FByKey.end() && found->second->Reply == reply) {
      found->second->Bytes += form.Body->size();
      FBytes += form.Body->size();
      Trim();
    }
  }
  return form;
}

TReplyCache::TCounts TReplyCache::Counts() const {
  std::lock_guard lock(FLock);
  TCounts counts = FCounts;
  counts.Entries = FEntries.size();
  counts.Bytes = FBytes;
  return counts;
}

}  // namespace corvalis::rpc
