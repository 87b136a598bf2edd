#pragma once
// Counts what the listener reports of its replies (RequestRecord.h): requests by status class,
// calls by published method and a latency histogram. The method names are fixed at
// construction (the method table), so a caller cannot add series by inventing names; a
// request whose method is not among them counts only by status class.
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
  // Adds corvalis_http_requests_total, corvalis_method_calls_total and
  // corvalis_http_request_duration_seconds; this object must outlive the registry's renders.
  void Register(TMetricsRegistry& registry) const;

private:
  std::array<std::atomic<std::uint64_t>, 6> FByClass{};  // 0: other, 1..5: 1xx..5xx
  std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> FByMethod;
  TMethodOf FMethodOf;
  THistogram FLatency;
};

}  // namespace corvalis::metrics
