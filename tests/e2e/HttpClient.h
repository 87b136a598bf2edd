#pragma once
// A tiny blocking HTTP/1.1 client for the end-to-end tests, on plain sockets so that a test
// can send bytes no well-behaved library would (raw "..", NUL escapes, bad framing) and can
// pick its local address: a socket bound to 127.0.0.2 is a caller from another address.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalis::e2e {

inline constexpr std::chrono::seconds kIoTimeout{60};

// Who connects where: the server's address and port, and the local address to bind first.
struct Peer {
  std::string Address = "127.0.0.1";  // "127.0.0.1" or "::1"
  std::uint16_t Port = 0;
  std::string LocalAddress;  // empty: chosen by the system
};

struct HttpReply {
  int Status = 0;
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;  // in arrival order
  std::string Body;
  std::string Raw;  // everything the server sent

  // First header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpRequest {
  std::string Method = "GET";
  std::string Target = "/";
  // Sent as given, in order. A Host header is added in front unless one is given here or
  // NoHostHeader is set.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;           // sent with its Content-Length when not empty
  bool NoHostHeader = false;  // HTTP/1.1 requires Host: use it with Version "1.0"
  std::string Version = "1.1";
};

// The bytes of `request` on the wire, for a server at `peer`.
std::string Serialize(const HttpRequest& request, const Peer& peer);

// A connected socket; closed on destruction.
class TConnection {
public:
  explicit TConnection(const Peer& peer);  // throws std::runtime_error when it cannot connect
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  void Send(std::string_view bytes);
  // Reads until the server closes (every reply here ends its connection) and parses it.
  HttpReply ReadReply(bool headRequest = false);
  int Fd() const { return FFd; }

private:
  int FFd = -1;
};

// The Authorization header of HTTP Basic credentials.
std::pair<std::string, std::string> BasicAuthorization(std::string_view user, std::string_view password);

// One request on its own connection.
HttpReply Fetch(const Peer& peer, const HttpRequest& request);
HttpReply Get(const Peer& peer, std::string target);
// Sends raw bytes and reads the reply.
HttpReply SendRaw(const Peer& peer, std::string_view bytes, bool headRequest = false);

// Parses a complete reply as read from the wire; throws std::runtime_error when malformed.
HttpReply ParseReply(std::string raw, bool headRequest);
// The body of a chunked reply; throws when it is cut short or malformed.
std::string Dechunk(std::string_view chunked);

}  // namespace corvalis::e2e
