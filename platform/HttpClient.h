#pragma once
// One HTTP/1.0 GET, plain or over TLS: on libcurl (posix/HttpClientPosix.cpp) or on WinINet
// (win32/HttpClientWin32.cpp), with the rules both keep in HttpClient.cpp. The rest of the system
// knows neither: it gets the raw Content-Length text and the body in pieces of at most
// kHttpReadSize bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Every body piece handed out is at most this long, so that progress reports and message
// serving follow the same granularity on every platform.
inline constexpr std::size_t kHttpReadSize = 1025;

enum class HttpScheme {
  Http,   // port 80
  Https,  // port 443; the server's certificate must chain to a trusted authority and name the host
};

// The scheme that `url` begins with, "http://" or "https://" in any letter case; nullopt for any
// other beginning. The one check of a web address's scheme.
[[nodiscard]] std::optional<HttpScheme> WebScheme(std::string_view url);
// The length of the scheme's "http://" or "https://".
[[nodiscard]] std::size_t WebSchemeLength(HttpScheme scheme);

struct HttpRequest {
  HttpScheme scheme = HttpScheme::Http;
  std::string host;  // a host name or address; the scheme's port, never another
  std::string path;  // from the first "/", query included
  std::string userName;
  std::string password;
  long connectTimeoutSeconds = 30;  // no connection within this time: the transfer fails
  long stallTimeoutSeconds = 60;    // no byte within this time: the transfer fails
  long deadlineSeconds = 0;         // not complete within this time: fails (0: no deadline)
  long minimumRate = 0;             // bytes a second, averaged over rateWindowSeconds (0: none)
  long rateWindowSeconds = 60;
  // A PEM file of the certificate authorities an https server must chain to, in place of the
  // system's store; empty: the system's store. WinINet checks against the system's store only,
  // so on Windows a request with this set fails, saying so, rather than trust the store instead.
  std::string certificateAuthorities;
};

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // Called once, before the first body piece: the final response's status code (0 when no
  // response arrived) and its Content-Length header's text as the server sent it, or nullopt
  // when it had none. False stops.
  virtual bool OnResponse(int status, const std::optional<std::string>& contentLength) = 0;
  // Called for every piece of the body, in order. False stops.
  virtual bool OnBody(std::span<const char> piece) = 0;
};

enum class HttpOutcome {
  BodyEnded,  // the server closed the body normally
  Failed,     // no connection, a broken or stalled connection, a refused request or redirection
  Stopped,    // the receiver returned false
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::Failed;
  std::string error;  // why it failed, for a log; empty otherwise
};

// Performs the request. Proxies come from `http_proxy`, `https_proxy` (https goes through a
// CONNECT tunnel) and `no_proxy`; caches are bypassed; the request asks for the connection to be
// closed after the response. HTTP redirections are followed, at most 10; each hop must name a
// plain host name on its scheme's own port, and may go from http to https but never back, so a
// transfer that started over TLS stays on it. Any other hop fails the transfer. An exception
// thrown by the receiver ends the transfer and is rethrown to the caller once the system's
// client has let go. On Windows WinINet decides two things itself: a body may end at a
// Content-Length it can read (the rest then never seen; it depends on how the bytes arrive), and
// the path leaves without its dot segments ("/a/../b" goes out as "/b").
[[nodiscard]] HttpResult HttpGet(const HttpRequest& request, HttpReceiver& receiver);

// ---- What the systems' clients share (HttpClient.cpp) ----

inline constexpr int kMaxHttpRedirections = 10;

// Where one hop of a transfer goes.
struct HttpTarget {
  HttpScheme scheme = HttpScheme::Http;
  std::string host;  // a plain host name (IsValidHostName)
  std::string path;  // from the first "/", query included
};

// "http://host/path" or "https://host/path", the path as it is.
[[nodiscard]] std::string HttpUrl(const HttpTarget& target);

// The path as it goes on the request line: blanks, control bytes and bytes beyond ASCII
// percent-encoded, every other byte as it is.
[[nodiscard]] std::string EncodeHttpPath(std::string_view path);

// A header's value without the blanks around it.
[[nodiscard]] std::string_view TrimHttpValue(std::string_view value);

// The next hop when the Location `location` (absolute or relative to `current`) keeps to the
// rule of HttpGet; nullopt otherwise. `resolved` receives the URL it leads to, or the location
// as sent when it leads nowhere, for the message of a refusal.
[[nodiscard]] std::optional<HttpTarget> AllowedRedirection(const HttpTarget& current,
                                                           std::string_view location,
                                                           std::string& resolved);

// How a hop reaches its host, from the environment as curl reads it: `http_proxy` for http,
// `https_proxy` or `HTTPS_PROXY` for https, `all_proxy` or `ALL_PROXY` for either; a host that
// `no_proxy` (or `NO_PROXY`) names goes directly.
struct HttpProxyChoice {
  enum class Route {
    System,  // the environment names no proxy: the system's own settings decide
    Direct,  // no_proxy names the host
    Proxy,   // through `proxy`
  };
  Route route = Route::System;
  std::string proxy;  // the environment's value, for Route::Proxy
};
[[nodiscard]] HttpProxyChoice ProxyFromEnvironment(HttpScheme scheme, std::string_view host);

// Whether the no_proxy list `noProxy` names `host`: entries separated by commas or blanks, each
// a host name that also covers every name in its domain (a leading dot changes nothing), an IPv4
// address or range ("10.0.0.0/8"), or "*" for every host. Letter case does not matter.
[[nodiscard]] bool NoProxyNames(std::string_view noProxy, std::string_view host);

// A proxy's URL, "[http://][user[:password]@]host[:port][/]", taken apart. Without a port it is
// 1080, as curl has it. nullopt for another scheme or a value that names no host and port.
struct HttpProxyServer {
  std::string host;  // a name or an IPv4 address, or an IPv6 address in brackets
  int port = 1080;
  std::string userName;  // percent-decoded
  std::string password;
};
[[nodiscard]] std::optional<HttpProxyServer> ParseProxyUrl(std::string_view url);

// A transfer's failures in the same words on every system.
[[nodiscard]] std::string StallMessage(const HttpRequest& request);
[[nodiscard]] std::string DeadlineMessage(const HttpRequest& request);

// The bytes of the last window, for the minimum rate: the running total at moments at least a
// quarter of a second apart. Each system's client asks it after every read and at every tick of
// its own, so that neither a drip nor bursts (8 KiB every 50 s) keep a slow download going.
class RateWindow {
 public:
  using Clock = std::chrono::steady_clock;
  RateWindow(Clock::time_point start, std::chrono::seconds window);
  void Add(Clock::time_point now, std::uint64_t bytes);
  // Whether fewer than `rate` bytes a second arrived over the last window; false until a whole
  // window has passed.
  [[nodiscard]] bool TooSlow(Clock::time_point now, long rate);

 private:
  struct Sample {
    Clock::time_point time;
    std::uint64_t total;
  };
  std::chrono::seconds window_;
  std::deque<Sample> samples_;
  std::uint64_t total_ = 0;
};

// How much the next read of a body asks for, on a client whose read waits until it has all that
// it asked for or the body ends (WinINet), and whose question "how much has arrived?" answers no
// more than its own buffer (8 KiB under Wine). Asking before every read turns a fast download
// into thousands of small reads; reading a fixed 64 KiB waits for all of it on a slow link, and
// the progress reports, the limits and the host's messages wait with it. So the size follows the
// link: it starts at 8 KiB, doubles when a read filled at once, halves when one waited, up to
// 64 KiB; an 8 KiB read that waited means the link is slower than the reads, and from then on
// each read asks first and takes only what has arrived, as every read does at the start. A
// question answered at once with a full buffer means the link outruns the reads again: reads
// stop asking. Without asking, a read that begins just as a fast link turns slow lasts until
// its bytes have arrived: at most 64 KiB at the link's new rate, each wait within it bounded by
// the receive time-out.
class ReadPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kSmallest = std::size_t{8} * 1024;
  static constexpr std::size_t kLargest = std::size_t{64} * 1024;
  // A read or question that took no longer than this found its bytes waiting.
  static constexpr Clock::duration kAtOnce = std::chrono::milliseconds(2);
  // One that took at least this long waited for the link.
  static constexpr Clock::duration kWaited = std::chrono::milliseconds(20);

  // Whether the next read first asks how much has arrived, and reads no more than that.
  [[nodiscard]] bool Asking() const { return asking_; }
  // The most that the next read asks for.
  [[nodiscard]] std::size_t Size() const { return size_; }
  // After a question that reported `available` bytes and took `took`.
  void Asked(std::size_t available, Clock::duration took);
  // After a read that did not ask first: `read` of the `wanted` bytes, in `took`.
  void Read(std::size_t read, std::size_t wanted, Clock::duration took);

 private:
  bool asking_ = true;
  std::size_t size_ = kSmallest;
};

[[nodiscard]] std::string MinimumRateMessage(const HttpRequest& request);
[[nodiscard]] std::string RefusedRedirectionMessage(std::string_view resolved);

}  // namespace platform
