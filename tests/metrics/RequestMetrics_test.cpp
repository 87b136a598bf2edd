#include "platform/metrics/RequestMetrics.h"

#include <gtest/gtest.h>

namespace corvalis::metrics {
namespace {

TEST(RequestMetrics, CountsByStatusClassAndKnownMethodsOnly) {
  TRequestMetrics metrics({"C.Known"}, [](const http::TWebRequest& request) { return request.PathInfo; });
  http::TWebRequest known, invented;
  known.PathInfo = "C.Known";
  invented.PathInfo = "C.Invented";
  for (const auto& [request, status] : std::vector<std::pair<const http::TWebRequest*, int>>{
           {&known, 200}, {&known, 500}, {&invented, 404}, {nullptr, 431}, {nullptr, 0}}) {
    http::TRequestRecord record;
    record.Request = request;
    record.Status = status;
    metrics.Observe(record);
  }
  TMetricsRegistry registry;
  metrics.Register(registry);
  const std::string text = registry.Render();
  for (const char* line :
       {"corvalis_http_requests_total{code=\"2xx\"} 1\n", "corvalis_http_requests_total{code=\"4xx\"} 2\n",
        "corvalis_http_requests_total{code=\"5xx\"} 1\n", "corvalis_http_requests_total{code=\"other\"} 1\n",
        "corvalis_method_calls_total{method=\"C.Known\"} 2\n", "corvalis_http_request_duration_seconds_count 5\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("Invented"), std::string::npos);
}

}  // namespace
}  // namespace corvalis::metrics
