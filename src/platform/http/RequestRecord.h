#pragma once
// What the listener reports of every reply it writes, for the access log and the metrics. The
// observer runs on an I/O thread just before the reply goes out: it must be quick, must not
// block and must be thread-safe; it must not keep the pointers beyond the call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/Refusal.h"
#include "platform/http/WebRequest.h"

namespace corvalis::http {

struct TRequestRecord {
  // The request read in full; null when the connection was refused or the request could not
  // be read (a 400, 408, 413, 431 or a 503 past the connection ceiling).
  const TWebRequest* Request = nullptr;
  std::string RemoteAddr;  // the client's (the request's RemoteAddr), else the peer's
  int Status = 0;
  std::uint64_t BodyBytes = 0;                     // the reply body sent (0 for HEAD)
  std::chrono::system_clock::time_point Received;  // when the request header arrived
  std::chrono::microseconds Duration{0};           // from then until the reply was ready
  TRefusal Refusal = TRefusal::None;               // the limit that refused it, if one did
};

using TRequestObserver = std::function<void(const TRequestRecord&)>;

}  // namespace corvalis::http
