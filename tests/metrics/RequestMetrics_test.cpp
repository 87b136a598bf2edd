/*
 * Feeds made-up request records to the metrics and looks for single lines in the rendered text.
 * The cases cover status classes and exact codes, calls and latency by method, and refusals by
 * reason, and make sure that unknown methods and odd codes get no series of their own.
 */
#include "platform/metrics/RequestMetrics.h"

#include <gtest/gtest.h>

namespace corvalis::metrics {
namespace {

struct TReply {
  const http::TWebRequest* Request;
  int Status;
  std::chrono::microseconds Duration{0};
  http::TRefusal Refusal = http::TRefusal::None;
};

// New metrics for each call, so counts start at zero. PathInfo serves as the method's name, and
// only C.Known is a known one.
std::string Observed(std::initializer_list<TReply> replies) {
  TRequestMetrics metrics({"C.Known"}, [](const http::TWebRequest& request) { return request.PathInfo; });
  for (const auto& reply : replies) {
    http::TRequestRecord record;
    record.Request = reply.Request;
    record.Status = reply.Status;
    record.Duration = reply.Duration;
    record.Refusal = reply.Refusal;
    metrics.Observe(record);
  }
  TMetricsRegistry registry;
  metrics.Register(registry);
  return registry.Render();
}

TEST(RequestMetrics, CountsByStatusClassAndKnownMethodsOnly) {
  http::TWebRequest known, invented;
  known.PathInfo = "C.Known";
  invented.PathInfo = "C.Invented";
  // The 404 and the 431 without a request make the two of 4xx. Status 0 belongs to no class and
  // counts as "other", yet all five replies are in the duration count.
  const std::string text = Observed({{&known, 200}, {&known, 500}, {&invented, 404}, {nullptr, 431}, {nullptr, 0}});
  // The line break at the end makes the number exact: 1 does not match 10.
  for (const char* line :
       {"corvalis_http_requests_total{code=\"2xx\"} 1\n", "corvalis_http_requests_total{code=\"4xx\"} 2\n",
        "corvalis_http_requests_total{code=\"5xx\"} 1\n", "corvalis_http_requests_total{code=\"other\"} 1\n",
        "corvalis_method_calls_total{method=\"C.Known\"} 2\n", "corvalis_http_request_duration_seconds_count 5\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // A name that is not known gets no label, so requests for invented names cannot add series.
  EXPECT_EQ(text.find("Invented"), std::string::npos);
}

TEST(RequestMetrics, CountsExactCodesLatencyByMethodAndRefusalsByReason) {
  http::TWebRequest known, other;
  known.PathInfo = "C.Known";
  other.PathInfo = "/index.html";
  using std::chrono::milliseconds;
  // C.Known gets 3 ms, 20 s and, from the refused 403, 0 ms. Cumulatively that is 1 up to 0.0025
  // s, 2 up to 0.005 s, still 2 up to 10 s, and 3 up to 30 s.
  const std::string text = Observed({{&known, 200, milliseconds(3)},
                                     {&known, 200, milliseconds(20'000)},
                                     {&other, 304, milliseconds(1)},
                                     {nullptr, 503, milliseconds(0), http::TRefusal::BodyMemory},
                                     {&other, 503, milliseconds(0), http::TRefusal::AddressRequests},
                                     {&known, 403, milliseconds(0), http::TRefusal::PasswordAddress},
                                     {nullptr, 999}});
  // The reason "modules" never occurred but is still written, with 0.
  for (const char* line :
       {"corvalis_http_responses_total{code=\"200\"} 2\n", "corvalis_http_responses_total{code=\"304\"} 1\n",
        "corvalis_http_responses_total{code=\"403\"} 1\n", "corvalis_http_responses_total{code=\"503\"} 2\n",
        "corvalis_method_duration_seconds_bucket{method=\"C.Known\",le=\"0.0025\"} 1\n",
        "corvalis_method_duration_seconds_bucket{method=\"C.Known\",le=\"0.005\"} 2\n",
        "corvalis_method_duration_seconds_bucket{method=\"C.Known\",le=\"10\"} 2\n",
        "corvalis_method_duration_seconds_bucket{method=\"C.Known\",le=\"30\"} 3\n",
        "corvalis_method_duration_seconds_count{method=\"C.Known\"} 3\n",
        "corvalis_refusals_total{reason=\"body_memory\"} 1\n",
        "corvalis_refusals_total{reason=\"address_requests\"} 1\n",
        "corvalis_refusals_total{reason=\"password_address\"} 1\n", "corvalis_refusals_total{reason=\"modules\"} 0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("code=\"999\""), std::string::npos);  // counted as "other" only
  // Replies that were not refused get no series with an empty reason.
  EXPECT_EQ(text.find("reason=\"\""), std::string::npos);
}

}  // namespace
}  // namespace corvalis::metrics
