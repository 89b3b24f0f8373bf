#pragma once
// A scripted HTTP/1.0 server on 127.0.0.1 for the tests. It answers origin-form requests
// ("GET /path HTTP/1.0") and proxy requests ("GET http://host/path HTTP/1.0") alike, so a client
// whose http_proxy points at ProxyUrl() reaches it for any host name. Given a certificate
// (ServeTls), it also answers a proxy's CONNECT itself: it opens a TLS session on the tunnel and
// serves the same routes inside it, so https_proxy reaches it too (not in a Windows build, which
// has no TLS library). Replies are chosen by path (query included) and can carry faults: stalls,
// dropped connections, trickled bodies, wrong headers. Every request is recorded. One thread per
// connection; each reply ends with a close. It runs on POSIX sockets and on Winsock alike.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace testsupport {

// Byte `offset` of a generated body: pseudo-random, so bytes that arrive shifted, repeated or
// out of order do not match. The same on every run.
std::uint8_t PatternByte(std::uint64_t offset);
// Writes PatternByte(offset + i) to out[i] for i < n.
void FillPattern(std::uint64_t offset, char* out, std::size_t n);
// True if `data` equals the pattern starting at `offset`.
bool MatchesPattern(std::string_view data, std::uint64_t offset = 0);

struct Request {
  std::string requestLine;  // as received, without the line end
  std::string method;
  std::string target;   // "/path?q" or, from a client using a proxy, "http://host/path?q"
  std::string path;     // "/path?q" in both forms
  std::string host;     // authority of an absolute-form target, else the Host header
  std::string version;  // "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  bool overTls = false;  // arrived inside a CONNECT tunnel, over TLS

  // First header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// Fills `n` bytes of a generated body starting at `offset`.
using BodyGenerator = std::function<void(std::uint64_t offset, char* out, std::size_t n)>;

struct Reply {
  // Long enough to mean "until the server stops" in any test.
  static constexpr std::chrono::milliseconds kUntilStop = std::chrono::hours(24);

  std::string statusLine = "HTTP/1.0 200 OK";
  std::vector<std::string> headers;  // "Name: value" lines, sent verbatim and in order

  // The body: the file at filePath if set, else bodySize bytes from generator, else `body`.
  std::string body;
  std::optional<std::uint64_t> bodySize;
  BodyGenerator generator = FillPattern;
  std::string filePath;

  // Faults.
  std::chrono::milliseconds stallBeforeHeaders{0};
  std::optional<std::uint64_t> stallAfterBodyBytes;  // go silent after this many body bytes
  std::chrono::milliseconds stallFor = kUntilStop;
  std::optional<std::uint64_t> dropAfterBodyBytes;  // then close: the client sees EOF early
  bool trickle = false;                             // small writes with pauses between
  std::chrono::milliseconds trickleDelay{1};
  std::size_t trickleBytes = 1;    // bytes per write while trickling
  bool closeWithoutReply = false;  // read the request, then close
  // The head and `body` in one write: they arrive together, however busy the machine (a client
  // may treat a body that came with the head otherwise than one that came after it).
  bool inOneWrite = false;

  // 200 with a correct Content-Length.
  static Reply Ok(std::string body);
  // 200 with no Content-Length: the body ends at the close.
  static Reply WithoutLength(std::string body);
  // Any status with the usual reason phrase and a correct Content-Length.
  static Reply Status(int code, std::string body);
  static Reply Redirect(int code, std::string location);
  // 200 with `size` bytes of PatternByte, made while sending.
  static Reply Generated(std::uint64_t size);
  // 200 streaming the file, with its current size as Content-Length.
  static Reply File(std::string path);
};

using Handler = std::function<Reply(const Request&)>;

class LoopbackServer {
 public:
  // Listens on 127.0.0.1:port (0: an ephemeral port). Throws std::system_error on failure.
  explicit LoopbackServer(std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string BaseUrl() const;   // "http://127.0.0.1:PORT"
  std::string ProxyUrl() const;  // the same, as the value of http_proxy

  void Route(std::string path, Reply reply);
  void Route(std::string path, Handler handler);
  // Answers paths without a route; the default is a 404 page.
  void Fallback(Handler handler);
  // From now on, a CONNECT (recorded as a request of its own, its target as the path) is
  // answered with 200 and a TLS session that shows this certificate (PEM files); without one,
  // with 501. Throws std::runtime_error when the files do not make a certificate and its key,
  // and always in a Windows build.
  void ServeTls(const std::string& certificateFile, const std::string& keyFile);

  std::vector<Request> Requests() const;
  std::size_t RequestCount(std::string_view path) const;
  // True once at least n requests have arrived, false if the timeout passes first.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  // Stops accepting, ends every connection (stalled ones too) and joins all threads.
  void Stop();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  class Connection;
  // A descriptor, or a Winsock SOCKET; -1 for none on both.
  using SocketHandle = std::intptr_t;

  void AcceptLoop();
  void Serve(SocketHandle socket);
  // Records the request and picks its handler.
  Handler RecordAndRoute(const Request& request);
  void SendReply(Connection& connection, const Reply& reply) const;
  void CloseSockets();

  std::uint16_t port_ = 0;
  SocketHandle listenSocket_ = -1;
  // Stop() sends a byte to wakeWrite_; every blocking poll also watches wakeRead_. A pipe on
  // POSIX; a connected pair of loopback sockets on Windows, where only sockets can be polled.
  SocketHandle wakeRead_ = -1;
  SocketHandle wakeWrite_ = -1;
  std::thread acceptThread_;
  std::mutex stopMutex_;

  mutable std::mutex mutex_;
  mutable std::condition_variable requestArrived_;
  std::map<std::string, Handler, std::less<>> routes_;
  Handler fallback_;
  std::shared_ptr<ssl_ctx_st> tls_;
  std::vector<Request> requests_;
  std::list<Worker> workers_;
};

}  // namespace testsupport
