/*
 * Moves parts through a locked queue to one worker thread, which hashes and joins them in order.
 * FLock guards the queue and both flags; FText and the digest belong to the worker until Stop has
 * joined it, and only then does Finish read them.
 */
#include "platform/rpc/ETagInParts.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

namespace corvalis::rpc {
namespace {

EVP_MD_CTX* Context(void* digest) { return static_cast<EVP_MD_CTX*>(digest); }

}  // namespace

TETagInParts::TETagInParts(std::size_t expected) : FDigest(EVP_MD_CTX_new()) {
  if (!FDigest || EVP_DigestInit_ex(Context(FDigest), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(Context(FDigest));
    throw std::runtime_error("SHA-256 failed");
  }
  FText.reserve(expected);
  // Started last, because Run uses the digest and FText at once.
  FThread = std::thread([this] { Run(); });
}

TETagInParts::~TETagInParts() {
  Stop();
  EVP_MD_CTX_free(Context(FDigest));
}

void TETagInParts::Add(std::string part) {
  {
    std::lock_guard lock(FLock);
    FParts.push_back(std::move(part));
  }
  FReady.notify_one();
}

void TETagInParts::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FReady.wait(lock, [this] { return FEnded || !FParts.empty(); });
    // Empty here means ended: parts still queued are worked off first.
    if (FParts.empty()) return;
    std::string part = std::move(FParts.front());
    FParts.pop_front();
    // Hashing runs unlocked, so Add need not wait for it.
    lock.unlock();
    const bool hashed = EVP_DigestUpdate(Context(FDigest), part.data(), part.size()) == 1;
    FText += part;
    part = std::string();  // freed outside the lock
    lock.lock();
    FFailed = FFailed || !hashed;
  }
}

void TETagInParts::Stop() {
  {
    std::lock_guard lock(FLock);
    FEnded = true;
  }
  FReady.notify_one();
  // The destructor stops again after Finish; joinable() makes that second call pass.
  if (FThread.joinable()) FThread.join();
}

TMadeReply TETagInParts::Finish(std::string last) {
  Add(std::move(last));
  Stop();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (FFailed || EVP_DigestFinal_ex(Context(FDigest), digest, &size) != 1) throw std::runtime_error("SHA-256 failed");
  return {std::move(FText), ETagOfDigest(digest, size)};
}

}  // namespace corvalis::rpc
