#pragma once
// A reply's text handed over in parts as it is made, joined and hashed on a thread of its own
// meanwhile, so that the strong ETag of a long reply is ready as soon as its last part is,
// instead of one pass over the whole text after it. The text and its ETag are those of
// ReplyCache.h's StrongETag over the parts joined in order.
//
// One maker thread calls Add and Finish; the hashing thread is this object's own, joined by
// Finish or by the destructor (a reply whose making failed). Failures: Finish throws
// std::runtime_error when the hash cannot be computed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rpc/ReplyCache.h"

namespace corvalis::rpc {

class TETagInParts {
public:
  // `expected`: the text's likely length (room taken once).
  explicit TETagInParts(std::size_t expected);
  ~TETagInParts();
  TETagInParts(const TETagInParts&) = delete;
  TETagInParts& operator=(const TETagInParts&) = delete;

  void Add(std::string part);
  // The parts and `last`, joined, with their ETag. Once.
  TMadeReply Finish(std::string last);

private:
  void Run();
  void Stop();

  std::mutex FLock;
  std::condition_variable FReady;
  std::deque<std::string> FParts;
  bool FEnded = false;
  bool FFailed = false;
  std::string FText;
  void* FDigest;  // EVP_MD_CTX, touched by the hashing thread until it ends
  std::thread FThread;
};

}  // namespace corvalis::rpc
