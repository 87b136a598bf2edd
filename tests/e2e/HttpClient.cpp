/*
 * Turns a request into bytes, sends them over a new TCP connection and parses what arrives until
 * the server closes. Get and Fetch end in SendRaw, which opens a TConnection, sends, and has
 * ReadReply pass the collected bytes to ParseReply; that one calls Dechunk when the body is
 * chunked. Calls share no state, so each request stands alone. Socket errors, timeouts and framing
 * that does not add up are thrown as std::runtime_error.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text/Base64.h"

namespace corvalis::e2e {
namespace {

// The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can be.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Takes its text from errno, so it is for failed system calls; timeouts and malformed data throw
// with their own message.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A socket address for a numeric IPv4 or IPv6 text.
socklen_t MakeAddress(const std::string& text, std::uint16_t port, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  // A colon tells the families apart: "::1" has one, dotted IPv4 text cannot.
  if (text.find(':') == std::string::npos) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) != 1) throw std::runtime_error("bad address " + text);
    // The size of the family's own structure, not of the larger storage, is what bind and connect
    // are given.
    return sizeof v4;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) != 1) throw std::runtime_error("bad address " + text);
  return sizeof v6;
}

// Waits for `events` on `fd` until the shared I/O timeout; false when it ran out.
bool WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (true) {
    // An interrupted wait starts again with the full limit. A socket error or hang-up also makes
    // poll return above 0, so the send or recv that follows is what reports it.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kIoTimeout).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail("poll");
    return ready > 0;
  }
}

}  // namespace

std::optional<std::string> HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers)
    if (SameText(key, name)) return value;
  // An absent header gives nullopt, one with an empty value gives an empty string.
  return std::nullopt;
}

// Nothing is checked or escaped, so malformed targets and headers reach the wire as the test wrote
// them.
std::string Serialize(const HttpRequest& request, const Peer& peer) {
  std::string text = request.Method + " " + request.Target + " HTTP/" + request.Version + "\r\n";
  bool hasHost = false;
  for (const auto& header : request.Headers) hasHost = hasHost || SameText(header.first, "Host");
  if (!hasHost && !request.NoHostHeader) {
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 8080
    // gives "[::1]:8080".
    const bool v6 = peer.Address.find(':') != std::string::npos;
    text += "Host: " + (v6 ? "[" + peer.Address + "]" : peer.Address) + ":" + std::to_string(peer.Port) + "\r\n";
  }
  for (const auto& [name, value] : request.Headers) text += name + ": " + value + "\r\n";
  if (!request.Body.empty()) text += "Content-Length: " + std::to_string(request.Body.size()) + "\r\n";
  text += "\r\n";
  return text + request.Body;
}

TConnection::TConnection(const Peer& peer) {
  sockaddr_storage remote{};
  const socklen_t remoteSize = MakeAddress(peer.Address, peer.Port, remote);
  FFd = ::socket(remote.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) Fail("socket");
  if (!peer.LocalAddress.empty()) {
    sockaddr_storage local{};
    // Port 0 lets the system pick a free local port; only the address is fixed.
    const socklen_t localSize = MakeAddress(peer.LocalAddress, 0, local);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&local), localSize) != 0) {
      ::close(FFd);
      Fail("bind " + peer.LocalAddress);
    }
  }
  // The destructor does not run when a constructor throws, so the failure branch has to close the
  // descriptor itself.
  if (::connect(FFd, reinterpret_cast<sockaddr*>(&remote), remoteSize) != 0) {
    ::close(FFd);
    Fail("connect " + peer.Address + " port " + std::to_string(peer.Port));
  }
}

TConnection::~TConnection() { ::close(FFd); }

void TConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitFor(FFd, POLLOUT)) throw std::runtime_error("send timed out");
    // May take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a server that has
    // already closed would end the test process with SIGPIPE.
    const ssize_t sent = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) Fail("send");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

HttpReply TConnection::ReadReply(bool headRequest) {
  std::string raw;
  char buffer[65536];
  while (true) {
    // The limit covers each wait for more bytes, not the whole reply.
    if (!WaitFor(FFd, POLLIN)) throw std::runtime_error("no reply within the time limit; got so far: " + raw);
    const ssize_t count = ::recv(FFd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    // A reset after a complete reply happens when the server closes with unread request bytes.
    if (count < 0 && errno == ECONNRESET && !raw.empty()) break;
    if (count < 0) Fail("recv");
    if (count == 0) break;
    raw.append(buffer, static_cast<std::size_t>(count));
  }
  return ParseReply(std::move(raw), headRequest);
}

// For "3\r\nabc\r\n0\r\n\r\n" the first pass reads size 3, appends "abc" and drops its CR LF; the
// second reads size 0, finds just "\r\n" left and returns "abc".
std::string Dechunk(std::string_view chunked) {
  std::string body;
  while (true) {
    const auto lineEnd = chunked.find("\r\n");
    if (lineEnd == std::string_view::npos) throw std::runtime_error("incomplete chunked body");
    std::size_t size = 0;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored.
    const auto [end, error] = std::from_chars(chunked.data(), chunked.data() + lineEnd, size, 16);
    if (error != std::errc() || end == chunked.data()) throw std::runtime_error("bad chunk size line");
    chunked.remove_prefix(lineEnd + 2);
    if (size == 0) {
      // Trailer fields or stray bytes after the last chunk are refused too.
      if (chunked != "\r\n") throw std::runtime_error("bad end of a chunked body");
      return body;
    }
    if (chunked.size() < size + 2 || chunked.substr(size, 2) != "\r\n") throw std::runtime_error("incomplete chunk");
    body.append(chunked.substr(0, size));
    chunked.remove_prefix(size + 2);
  }
}

HttpReply ParseReply(std::string raw, bool headRequest) {
  HttpReply reply;
  const auto headerEnd = raw.find("\r\n\r\n");
  if (headerEnd == std::string::npos) throw std::runtime_error("incomplete reply: " + raw);
  // Keeps the CR LF of the last header line, so that each line taken below has an end to find.
  std::string_view head(raw.data(), headerEnd + 2);
  auto line = [&head]() {
    const auto end = head.find("\r\n");
    const auto text = head.substr(0, end);
    head.remove_prefix(end + 2);
    return text;
  };
  const auto statusLine = line();
  // Offsets for "HTTP/1.1 404 Not Found": the code is at 9 to 11 and the reason starts at 13.
  // Twelve characters is the shortest line that holds a code.
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) throw std::runtime_error("bad status line: " + raw);
  reply.Status = std::stoi(std::string(statusLine.substr(9, 3)));
  reply.Reason = std::string(statusLine.size() > 13 ? statusLine.substr(13) : std::string_view());
  while (!head.empty()) {
    const auto text = line();
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("bad header line: " + std::string(text));
    auto value = text.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    reply.Headers.emplace_back(std::string(text.substr(0, colon)), std::string(value));
  }
  reply.Body = raw.substr(headerEnd + 4);
  // A reply to HEAD may carry the framing headers of a body that is not sent, so neither check
  // applies to it.
  if (const auto coding = reply.Header("Transfer-Encoding"); coding && !headRequest) {
    if (*coding != "chunked") throw std::runtime_error("unknown transfer coding: " + *coding);
    reply.Body = Dechunk(reply.Body);
  }
  if (!headRequest) {
    // Catches a body that is too short or too long. With neither header, whatever came before the
    // close is the body.
    if (const auto length = reply.Header("Content-Length"); length && std::stoull(*length) != reply.Body.size())
      throw std::runtime_error("Content-Length " + *length + " but " + std::to_string(reply.Body.size()) +
                               " body bytes: " + raw);
  }
  // Moved last, because head and statusLine are views into raw.
  reply.Raw = std::move(raw);
  return reply;
}

std::pair<std::string, std::string> BasicAuthorization(std::string_view user, std::string_view password) {
  return {"Authorization", "Basic " + text::EncodeBase64(std::string(user) + ":" + std::string(password))};
}

HttpReply Fetch(const Peer& peer, const HttpRequest& request) {
  return SendRaw(peer, Serialize(request, peer), request.Method == "HEAD");
}

HttpReply Get(const Peer& peer, std::string target) {
  HttpRequest request;
  request.Target = std::move(target);
  return Fetch(peer, request);
}

HttpReply SendRaw(const Peer& peer, std::string_view bytes, bool headRequest) {
  TConnection connection(peer);
  connection.Send(bytes);
  return connection.ReadReply(headRequest);
}

}  // namespace corvalis::e2e
