#pragma once
// One HTTP/1.0 GET on libcurl, plain or over TLS. The rest of the system knows nothing of curl:
// it gets the raw Content-Length text and the body in pieces of at most kHttpReadSize bytes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Every body piece handed out is at most this long, so that progress reports and message
// serving follow the same granularity on every platform.
inline constexpr std::size_t kHttpReadSize = 1025;

enum class HttpScheme {
  Http,   // port 80
  Https,  // port 443; the server's certificate must chain to a trusted authority and name the host
};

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
  // system's store; empty: the system's store.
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
// thrown by the receiver ends the transfer and is rethrown to the caller once curl has let go.
[[nodiscard]] HttpResult HttpGet(const HttpRequest& request, HttpReceiver& receiver);

}  // namespace platform
