/*
 * Turns each reply the listener reports into counter and histogram updates, and offers those
 * counts to a registry as metric families. Observe is the writing side; the readers that Register
 * installs load the same atomics at render time. The method map is filled in the constructor and
 * not changed after, which is what lets Observe search it from several threads without a lock.
 * Related counts are separate atomics, so a render during traffic can show them slightly apart.
 */
#include "platform/metrics/RequestMetrics.h"

namespace corvalis::metrics {

namespace {

double Read(const std::atomic<std::uint64_t>& count) {
  return static_cast<double>(count.load(std::memory_order_relaxed));
}

}  // namespace

TRequestMetrics::TRequestMetrics(std::vector<std::string> methods, TMethodOf methodOf)
    : FMethodOf(std::move(methodOf)) {
  // A name given twice keeps one entry, as emplace leaves the existing one in place.
  for (auto& method : methods) FByMethod.emplace(std::move(method), std::make_unique<TMethod>());
}

void TRequestMetrics::Observe(const http::TRequestRecord& record) {
  // Integer division picks the slot: 404 gives 4, while a status outside 100 to 599 goes to slot
  // 0, "other".
  const int statusClass = record.Status / 100;
  FByClass[statusClass >= 1 && statusClass <= 5 ? statusClass : 0].fetch_add(1, std::memory_order_relaxed);
  // The range check guards the array index: 404 lands in slot 304, and a status outside the range
  // is counted only by class.
  if (record.Status >= kFirstCode && record.Status <= kLastCode)
    FByCode[static_cast<std::size_t>(record.Status - kFirstCode)].fetch_add(1, std::memory_order_relaxed);
  if (record.Refusal != http::TRefusal::None)
    FRefusals[static_cast<std::size_t>(record.Refusal)].fetch_add(1, std::memory_order_relaxed);
  FLatency.Observe(record.Duration);
  // From here on only replies with a request and a known method count; the others are already in
  // the totals above.
  if (!record.Request || !FMethodOf) return;
  const auto method = FByMethod.find(FMethodOf(*record.Request));
  if (method == FByMethod.end()) return;
  method->second->Calls.fetch_add(1, std::memory_order_relaxed);
  method->second->Latency.Observe(record.Duration);
}

std::array<std::uint64_t, 6> TRequestMetrics::ByClass() const {
  std::array<std::uint64_t, 6> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = FByClass[i].load(std::memory_order_relaxed);
  return counts;
}

std::uint64_t TRequestMetrics::Refusals(http::TRefusal reason) const {
  return FRefusals[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
}

void TRequestMetrics::Register(TMetricsRegistry& registry) const {
  registry.Add("corvalis_http_requests_total", "HTTP replies written, by status class.", TMetricType::Counter, [this] {
    std::vector<TSample> samples;
    static const char* const kClasses[] = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};
    // Slot i is labelled kClasses[i], so the order of the words must follow the indexes Observe
    // computes.
    for (std::size_t i = 0; i < FByClass.size(); ++i) samples.push_back({{{"code", kClasses[i]}}, Read(FByClass[i])});
    return samples;
  });
  registry.Add("corvalis_method_calls_total", "REST calls answered, by published method (any status).",
               TMetricType::Counter, [this] {
                 std::vector<TSample> samples;
                 // Each method in the map gets a series, even with a count of 0, in name order.
                 for (const auto& [name, method] : FByMethod)
                   samples.push_back({{{"method", name}}, Read(method->Calls)});
                 return samples;
               });
  registry.Add("corvalis_http_request_duration_seconds", "Time from a request's header to its reply being ready.",
               TMetricType::Histogram, [this] { return FLatency.Samples(); });
  // Only the codes written so far: a series appears with its first reply.
  registry.Add("corvalis_http_responses_total", "HTTP replies written, by exact status code.", TMetricType::Counter,
               [this] {
                 std::vector<TSample> samples;
                 for (std::size_t i = 0; i < FByCode.size(); ++i)
                   if (const double count = Read(FByCode[i]); count > 0)
                     samples.push_back({{{"code", std::to_string(kFirstCode + static_cast<int>(i))}}, count});
                 return samples;
               });
  registry.Add(
      "corvalis_method_duration_seconds",
      "Time from a REST call's header to its reply being ready, by published method.", TMetricType::Histogram, [this] {
        std::vector<TSample> samples;
        for (const auto& [name, method] : FByMethod) {
          // Each method contributes a full set of histogram samples, told apart by the method
          // label, which Samples puts ahead of le.
          auto some = method->Latency.Samples({{"method", name}});
          samples.insert(samples.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
        }
        return samples;
      });
  registry.Add("corvalis_refusals_total", "Requests refused by a limit, by reason.", TMetricType::Counter, [this] {
    std::vector<TSample> samples;
    // Slot 0 is left out; the other reasons appear even while their count is 0.
    for (std::size_t i = 1; i < FRefusals.size(); ++i)
      samples.push_back(
          {{{"reason", std::string(http::RefusalName(static_cast<http::TRefusal>(i)))}}, Read(FRefusals[i])});
    return samples;
  });
}

}  // namespace corvalis::metrics
