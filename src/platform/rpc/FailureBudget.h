#pragma once
// How many failed password checks a key (a source address, a user name) may cause: a bucket
// of `capacity` tokens, one taken per failure, one given back every `refill`. While a key's
// bucket is empty its requests are refused without checking anything, so a guesser gets
// `capacity` tries at once and then one per `refill`, and a user who mistypes a few times
// goes on as before. Only a failure takes a token: checks in flight spend nothing, so any
// number of right passwords at once all pass.
//
// Keys are what the caller makes them; a caller that keys on outside text passes a fixed-size
// digest of it, so that a table holds `maxKeys` small entries whatever is sent.
//
// The table holds at most `maxKeys` buckets: past that the bucket touched longest ago is
// forgotten (a forgotten key starts full again). Thread-safe.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvalis::rpc {

class TFailureBudget {
public:
  using Clock = std::chrono::steady_clock;

  TFailureBudget(std::size_t capacity, std::chrono::milliseconds refill, std::size_t maxKeys);

  // True while the key has a token left (a key never seen has all of them).
  bool HasBudget(std::string_view key, Clock::time_point now = Clock::now()) const;
  // Takes a token; false (nothing changes) when none is left.
  bool TrySpend(std::string_view key, Clock::time_point now = Clock::now());
  // Gives a token back (never above the capacity).
  void Refund(std::string_view key, Clock::time_point now = Clock::now());
  // True once per episode of the key's budget being spent: at the first call after its last
  // token went. The episode ends when the bucket has filled up again.
  bool TellSpent(std::string_view key, Clock::time_point now = Clock::now());
  // True while a failure of the key has not been given back yet (its bucket is below its
  // capacity). A record expires as its budget refills: a bucket full again is forgotten here.
  bool Owes(std::string_view key, Clock::time_point now = Clock::now());
  // For a key without budget: when its next check may start, one every `pace` in turn; none
  // when that is more than `maxWait` away (the turn is then not taken). Now for a key with
  // budget left.
  std::optional<Clock::time_point> Turn(std::string_view key, std::chrono::milliseconds pace,
                                        std::chrono::milliseconds maxWait, Clock::time_point now = Clock::now());

  std::size_t Keys() const;

private:
  struct TBucket {
    double Tokens;
    Clock::time_point Updated;
    Clock::time_point NextTurn;            // Turn
    std::list<std::string>::iterator Age;  // in FAges, the longest untouched first
    bool Told = false;                     // TellSpent said so in this episode
  };
  double TokensAt(const TBucket& bucket, Clock::time_point now) const;

  const double FCapacity;
  const std::chrono::milliseconds FRefill;
  const std::size_t FMaxKeys;
  mutable std::mutex FLock;
  std::unordered_map<std::string, TBucket> FBuckets;
  std::list<std::string> FAges;
};

}  // namespace corvalis::rpc
