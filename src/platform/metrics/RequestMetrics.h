#pragma once
// Counts what the listener reports of its replies (RequestRecord.h): requests by status class
// and by exact status code, calls and their latency by published method, the latency of all
// replies, and refusals by reason. The method names are fixed at construction (the method
// table), so a caller cannot add series by inventing names; a request whose method is not among
// them counts only by status. Counting is a few relaxed atomic increments, no lock and no
// allocation.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/RequestRecord.h"
#include "platform/metrics/MetricsRegistry.h"

namespace corvalis::metrics {

class TRequestMetrics {
public:
  // `methodOf` names the published method a request calls ("" for none); it runs on I/O
  // threads and must be thread-safe.
  using TMethodOf = std::function<std::string(const http::TWebRequest&)>;

  TRequestMetrics(std::vector<std::string> methods, TMethodOf methodOf);

  // The listener's observer: thread-safe and lock-free.
  void Observe(const http::TRequestRecord& record);
  // Adds corvalis_http_requests_total, corvalis_method_calls_total,
  // corvalis_http_request_duration_seconds, corvalis_http_responses_total,
  // corvalis_method_duration_seconds and corvalis_refusals_total; this object must outlive the
  // registry's renders.
  void Register(TMetricsRegistry& registry) const;

  // Replies by status class so far: 0: other, 1..5: 1xx..5xx.
  std::array<std::uint64_t, 6> ByClass() const;
  const THistogram& Latency() const { return FLatency; }
  std::uint64_t Refusals(http::TRefusal reason) const;

private:
  static constexpr int kFirstCode = 100;
  static constexpr int kLastCode = 599;
  struct TMethod {
    std::atomic<std::uint64_t> Calls{0};
    THistogram Latency;
  };

  std::array<std::atomic<std::uint64_t>, 6> FByClass{};
  std::array<std::atomic<std::uint64_t>, kLastCode - kFirstCode + 1> FByCode{};
  std::array<std::atomic<std::uint64_t>, http::kRefusalCount> FRefusals{};
  std::map<std::string, std::unique_ptr<TMethod>, std::less<>> FByMethod;
  TMethodOf FMethodOf;
  THistogram FLatency;
};

}  // namespace corvalis::metrics
