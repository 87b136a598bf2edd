#pragma once
// What the listener lets one client, one address and all of them together hold. Every value
// has a default that suits a service on the open internet; the configuration may change each.
#include <chrono>
#include <cstddef>

#include "platform/http/RequestRecord.h"
#include "platform/http/TrustedProxies.h"

namespace corvalis::http {

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;
// What a connection's read buffer may hold that the parser has not taken yet: a header (at
// most kHeaderLimit), a chunk's size line with its extensions, the trailer after the last
// chunk. A request that needs more is answered 400 and the connection closes.
inline constexpr std::size_t kReadBufferLimit = 64 * 1024;
inline constexpr std::chrono::seconds kWriteTimeout{30};
// After the last reply on a TLS connection, how long sending its close_notify may take.
inline constexpr std::chrono::seconds kTlsShutdownTimeout{1};
// A body is judged for its rate only once it has had this long: a slow start is no trickle.
inline constexpr std::chrono::seconds kBodyRateGrace{5};
// File descriptors the process needs beside its connections (database, files, epoll, pipes).
inline constexpr std::size_t kReservedDescriptors = 256;
// When the system refuses a descriptor, accepting waits this long instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptPause{100};
// Connections from addresses lately refused past a failure budget go on (a handshake, or a
// request read) one per kApartTurn at most, all such addresses together; one that would wait
// more than kApartMaxWait for its turn is closed at once.
inline constexpr std::chrono::milliseconds kApartTurn{2};
inline constexpr std::chrono::seconds kApartMaxWait{2};
// Password checks waiting at once, all addresses together (the lane's room, FairLane.h); past
// it the address with the most waiting gives one up and gets 503.
inline constexpr std::size_t kPasswordCheckRoom = 1024;
// Threads for the checks that hash no password, per core; as many run at once as there are
// cores, the rest start when one waits (on the database, for readiness) longer than a moment.
inline constexpr std::size_t kLightCheckThreadsPerCore = 2;
// Memory given back to the system once the service has been quiet this long after a request.
inline constexpr std::chrono::seconds kTrimAfterQuiet{1};

struct TListenerSettings {
  int ListenBacklog = 15;
  // Open connections; a connection beyond it gets 503 and is closed at once.
  std::size_t MaxConnections = 10000;
  // Open connections of one source address (AddressKey.h); never more than half of
  // MaxConnections (at least 1), so that one address cannot hold them all. A connection
  // beyond it gets 503 and is closed.
  std::size_t MaxConnectionsPerAddress = 256;
  // Requests of one source address read and not yet answered; past it 503 at once.
  std::size_t MaxRequestsPerAddress = 64;
  // The request headers must arrive within HeaderTimeout, the whole request within
  // RequestTimeout; after kBodyRateGrace a body must keep coming at MinBodyRate bytes/s.
  std::chrono::seconds HeaderTimeout{10};
  std::chrono::seconds RequestTimeout{30};
  std::size_t MinBodyRate = 1024;
  // Request bodies held by all connections together; a request that would pass it gets 503.
  std::size_t BodyMemoryBudget = 256 * 1024 * 1024;
  // After refusing a request, what the client still sends is read and dropped, for at most
  // DrainTimeout and DrainLimit bytes, so that the refusal reaches it.
  std::chrono::seconds DrainTimeout{2};
  std::size_t DrainLimit = 1024 * 1024;
  // Threads for password checks, the password lane (RequestGate.h); 0: one per core.
  std::size_t CheckThreads = 0;
  // Persistent connections: off, every connection carries one request and closes after its
  // reply. On, a connection carries up to MaxRequestsPerConnection requests (HTTP/1.1 rules:
  // "Connection: close" from either side ends it, HTTP/1.0 stays only with "keep-alive"),
  // answered in order, and closes when the next header has not arrived within IdleTimeout.
  bool KeepAlive = false;
  std::chrono::seconds IdleTimeout{15};
  std::size_t MaxRequestsPerConnection = 1000;
  // Dispatched replies go out gzipped to clients that accept it (see ReplyCompression.h).
  bool Compression = true;
  // Told of every reply (RequestRecord.h); none: nothing is reported.
  TRequestObserver OnReply;
  // Proxies whose X-Forwarded-For names the client (TrustedProxies.h). That client's address,
  // not the proxy's, is the request's RemoteAddr and the unit of MaxRequestsPerAddress and of
  // the lane apart; a connection from such a proxy is never put on the lane apart as a whole.
  TTrustedProxies TrustedProxies;
};

}  // namespace corvalis::http
