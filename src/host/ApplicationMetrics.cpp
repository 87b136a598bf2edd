// The application's metrics: the registry behind GET /metrics and the samples behind the status
// page, read from the same places.
#include <set>

#include "host/Application.h"
#include "host/CommandLine.h"
#include "platform/db/ConnectionPool.h"
#include "platform/json/JSONWriter.h"
#include "platform/metrics/ProcessMetrics.h"

namespace corvalis::host {

namespace {

// The status page's series, in the order StatusValues reads them.
const std::vector<metrics::TStatusSeries> kStatusSeries = {
    {"requests_2xx", true},
    {"requests_3xx", true},
    {"requests_4xx", true},
    {"requests_5xx", true},
    {"connections", false},
    {"sessions", false},
    {"db_pool_in_use", false},
    {"db_pool_waiting", false},
    {"db_in_use", false},
    {"cache_hits", true},
    {"cache_misses", true},
    {"refusals", true},
    {"resident_memory_bytes", false},
};

double SecondsSinceEpoch(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

double ToDouble(std::uint64_t value) { return static_cast<double>(value); }

}  // namespace

// Sums the counts of the distinct caches RegisterMetrics put in FReplyCaches; until that has run
// the list is empty and the totals are zero. Both the metrics and the status page take their cache
// figures from here.
TApplication::TCacheCounts TApplication::CacheCounts() const {
  TCacheCounts total;
  for (const auto* cache : FReplyCaches) {
    const auto counts = cache->Counts();
    total.Hits += counts.Hits;
    // A call that waited for another's reply counts as a miss as well as the one that made it: 3
    // made and 2 shared give 5 misses.
    total.Misses += counts.Made + counts.Shared;
    total.Bytes += counts.Bytes;
  }
  return total;
}

std::uint64_t TApplication::RefusalsTotal() const {
  std::uint64_t total = 0;
  // Entry 0 of the enumeration is left out, as in StatusJson, so this total covers the same
  // reasons that the page lists one by one.
  for (std::size_t i = 1; i < http::kRefusalCount; ++i)
    total += FRequestMetrics->Refusals(static_cast<http::TRefusal>(i));
  return total;
}

// Fills FReplyCaches and hands FMetrics the callbacks that read live values. Nothing is measured
// here: a callback does its reading when it is called, so what it captures has to stay alive as
// long as FMetrics may call it.
void TApplication::RegisterMetrics(std::chrono::system_clock::time_point started) {
  using metrics::TMetricType;
  // Methods may share one cache. The set keeps each pointer once, so that two methods on a cache
  // with 10 hits add 10 to the total and not 20.
  std::set<const rpc::TReplyCache*> caches;
  for (const auto& serverClass : FServerContainer->MethodServer().Classes())
    for (const auto& method : serverClass.Methods)
      if (method.Cache) caches.insert(method.Cache.get());
  // These are plain pointers that own nothing: the caches must outlive the list. CacheCounts walks
  // it without a lock, so it must not be refilled while values are being read.
  FReplyCaches.assign(caches.begin(), caches.end());

  FRequestMetrics->Register(FMetrics);
  auto* listener = FServer.get();
  auto* pool = FWebRequestHandler.get();
  auto* container = FServerContainer.get();
  FMetrics.AddValue("corvalis_open_connections", "Open client connections.", TMetricType::Gauge,
                    [listener] { return static_cast<double>(listener->Counts().OpenConnections); });
  FMetrics.AddValue("corvalis_dispatches_running", "Requests being dispatched on a web module.", TMetricType::Gauge,
                    [listener, pool] {
                      // A queued request already holds its module, so it is taken off the modules
                      // in use: 5 in use with 2 queued means 3 running. The two counts are read
                      // one after the other and may not match; 2 in use with 3 queued gives 0
                      // instead of a difference below zero.
                      const auto inUse = pool->InUse();
                      const auto queued = listener->Counts().DispatchesQueued;
                      return static_cast<double>(inUse > queued ? inUse - queued : 0);
                    });
  FMetrics.AddValue("corvalis_dispatches_queued", "Requests holding a web module and waiting for a worker thread.",
                    TMetricType::Gauge,
                    [listener] { return static_cast<double>(listener->Counts().DispatchesQueued); });
  FMetrics.AddValue("corvalis_sessions_open", "Open REST sessions.", TMetricType::Gauge,
                    [container] { return static_cast<double>(container->SessionManager.RecentCount()); });
  FMetrics.AddValue("corvalis_db_pool_connections_in_use", "Pooled database connections handed out.",
                    TMetricType::Gauge,
                    [] { return static_cast<double>(db::TConnectionPool::Instance().Counts().InUse); });
  FMetrics.AddValue("corvalis_db_pool_waiting", "Calls waiting for a pooled database connection.", TMetricType::Gauge,
                    [] { return static_cast<double>(db::TConnectionPool::Instance().Counts().Waiting); });
  FMetrics.AddValue("corvalis_db_connections_in_use", "Database connections in use, pooled or not.", TMetricType::Gauge,
                    [] { return static_cast<double>(db::TDatabaseConnection::InUseCount()); });
  FMetrics.AddValue("corvalis_db_errors_total", "Calls that ended with a database error.", TMetricType::Counter,
                    [container] { return static_cast<double>(container->MethodServer().DatabaseErrors()); });
  // The metric exists only if there is an access log at registration. The callback tests the
  // pointer again under FLogLock, because the log may be gone by the time it is read.
  if (FAccessLog)
    FMetrics.AddValue("corvalis_access_log_dropped_total", "Access log lines dropped because the output fell behind.",
                      TMetricType::Counter, [this] {
                        std::lock_guard lock(FLogLock);
                        return FAccessLog ? static_cast<double>(FAccessLog->Dropped()) : 0.0;
                      });
  metrics::RegisterProcessMetrics(FMetrics, started);
  FMetrics.AddValue("corvalis_reply_cache_hits_total", "Calls answered with a kept reply.", TMetricType::Counter,
                    [this] { return ToDouble(CacheCounts().Hits); });
  FMetrics.AddValue("corvalis_reply_cache_misses_total",
                    "Calls of a method whose replies are kept that found none kept (one made it, or waited for it).",
                    TMetricType::Counter, [this] { return ToDouble(CacheCounts().Misses); });
  FMetrics.AddValue("corvalis_reply_cache_bytes", "Bytes of the kept replies and their keys.", TMetricType::Gauge,
                    [this] { return ToDouble(CacheCounts().Bytes); });
  // Add is used here because the sample carries labels, which AddValue's plain number has no room
  // for. The commit label is an empty string when the build defined no commit.
  FMetrics.Add("corvalis_build_info", "The version and commit of the running program (always 1).", TMetricType::Gauge,
               [] {
                 return std::vector<metrics::TSample>{
                     {{{"version", CORVALIS_VERSION}, {"commit", std::string(BuildCommit())}}, 1}};
               });
}

// Takes one reading of every series. The values are matched to kStatusSeries by position alone, so
// a series added, removed or moved there needs the same change in the returned list. Request,
// cache and refusal figures are passed as running totals, not as differences since the last
// sample.
std::vector<double> TApplication::StatusValues() const {
  const auto classes = FRequestMetrics->ByClass();
  // Read once, so that the hits and misses of a sample come from the same pass over the caches.
  const auto cache = CacheCounts();
  const auto pool = db::TConnectionPool::Instance().Counts();
  std::size_t openConnections = 0;
  {
    // The lock covers only the use of FServer; the block ends before the other sources are read,
    // so they never run under it.
    std::lock_guard lock(FListenerLock);
    openConnections = FServer->Counts().OpenConnections;
  }
  return {ToDouble(classes[2]),
          ToDouble(classes[3]),
          ToDouble(classes[4]),
          ToDouble(classes[5]),
          static_cast<double>(openConnections),
          static_cast<double>(FServerContainer->SessionManager.RecentCount()),
          static_cast<double>(pool.InUse),
          static_cast<double>(pool.Waiting),
          static_cast<double>(db::TDatabaseConnection::InUseCount()),
          ToDouble(cache.Hits),
          ToDouble(cache.Misses),
          ToDouble(RefusalsTotal()),
          metrics::ResidentMemoryBytes()};
}

// Needs the server, its container and FRequestMetrics in place, since the first sample reads them
// at once. It must also run before StatusJson, which uses FStatus without testing it.
void TApplication::StartStatusSamples() {
  FStatus = std::make_unique<metrics::TStatusRing>(kStatusSeries, kStatusSamples);
  auto sample = [this] {
    FStatus->Add(SecondsSinceEpoch(std::chrono::system_clock::now()), StatusValues(),
                 FRequestMetrics->Latency().Counts());
  };
  // Taken directly, after the ring exists and before the timer is made, so that the ring holds a
  // sample from the start and does not depend on when the timer first fires.
  sample();
  FStatusSampler = std::make_unique<threads::TPeriodic>(kStatusInterval, sample);
}

// Builds one JSON object by hand: the facts about the program first, then the members of the
// ring's own object. Texts go through AppendJSONString for quoting; times are plain numbers, in
// seconds since the epoch.
std::string TApplication::StatusJson() const {
  std::string out = "{\"version\":";
  json::AppendJSONString(out, CORVALIS_VERSION);
  out += ",\"commit\":";
  json::AppendJSONString(out, BuildCommit());
  out += ",\"config\":";
  json::AppendJSONString(out, FConfigFile);
  out += ",\"started\":" + metrics::FormatValue(SecondsSinceEpoch(FStarted));
  out += ",\"now\":" + metrics::FormatValue(SecondsSinceEpoch(std::chrono::system_clock::now()));
  out += ",\"interval\":" + std::to_string(kStatusInterval.count());
  out += ",\"refusals\":{";
  for (std::size_t i = 1; i < http::kRefusalCount; ++i) {
    const auto reason = static_cast<http::TRefusal>(i);
    // The loop starts at 1, so the first reason written gets no comma before it.
    if (i > 1) out += ',';
    json::AppendJSONString(out, http::RefusalName(reason));
    out += ':' + std::to_string(FRequestMetrics->Refusals(reason));
  }
  out += "},";
  // Dropping the ring's opening brace joins its members to this object, and its closing brace ends
  // the whole: {"a":1} is appended as "a":1}. The comma written just before requires the ring's
  // object to have at least one member.
  out += FStatus->Json().substr(1);
  return out;
}

}  // namespace corvalis::host
