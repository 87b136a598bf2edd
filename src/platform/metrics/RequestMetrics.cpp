#include "platform/metrics/RequestMetrics.h"

namespace corvalis::metrics {

TRequestMetrics::TRequestMetrics(std::vector<std::string> methods, TMethodOf methodOf)
    : FMethodOf(std::move(methodOf)) {
  for (auto& method : methods) FByMethod.emplace(std::move(method), std::make_unique<std::atomic<std::uint64_t>>(0));
}

void TRequestMetrics::Observe(const http::TRequestRecord& record) {
  const int statusClass = record.Status / 100;
  FByClass[statusClass >= 1 && statusClass <= 5 ? statusClass : 0].fetch_add(1, std::memory_order_relaxed);
  FLatency.Observe(record.Duration);
  if (!record.Request || !FMethodOf) return;
  const auto method = FByMethod.find(FMethodOf(*record.Request));
  if (method != FByMethod.end()) method->second->fetch_add(1, std::memory_order_relaxed);
}

void TRequestMetrics::Register(TMetricsRegistry& registry) const {
  registry.Add("corvalis_http_requests_total", "HTTP replies written, by status class.", TMetricType::Counter, [this] {
    std::vector<TSample> samples;
    static const char* const kClasses[] = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};
    for (std::size_t i = 0; i < FByClass.size(); ++i)
      samples.push_back({{{"code", kClasses[i]}}, static_cast<double>(FByClass[i].load(std::memory_order_relaxed))});
    return samples;
  });
  registry.Add("corvalis_method_calls_total", "REST calls answered, by published method (any status).",
               TMetricType::Counter, [this] {
                 std::vector<TSample> samples;
                 for (const auto& [name, count] : FByMethod)
                   samples.push_back({{{"method", name}}, static_cast<double>(count->load(std::memory_order_relaxed))});
                 return samples;
               });
  registry.Add("corvalis_http_request_duration_seconds", "Time from a request's header to its reply being ready.",
               TMetricType::Histogram, [this] { return FLatency.Samples(); });
}

}  // namespace corvalis::metrics
