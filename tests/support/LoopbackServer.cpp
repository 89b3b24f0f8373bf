#include "tests/support/LoopbackServer.h"

#ifdef _WIN32
// Winsock 2 before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/win32/Win32Text.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using SocketHandle = std::intptr_t;

// Large writes keep a multi-hundred-megabyte body from being limited by system calls.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// ---- The few socket calls that differ between POSIX and Winsock ----

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr int kShutdownSend = SD_SEND;
constexpr int kNoSignal = 0;  // Winsock raises no signal for a peer that has gone

int LastSocketError() {
  return WSAGetLastError();
}
bool Interrupted(int error) {
  return error == WSAEINTR;
}
bool WouldBlock(int error) {
  return error == WSAEWOULDBLOCK;
}
[[noreturn]] void ThrowSocketError(const char* what) {
  throw std::system_error(WSAGetLastError(), std::system_category(), what);
}
#else
using NativeSocket = int;
constexpr int kShutdownSend = SHUT_WR;
constexpr int kNoSignal = MSG_NOSIGNAL;

int LastSocketError() {
  return errno;
}
bool Interrupted(int error) {
  return error == EINTR;
}
bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}
[[noreturn]] void ThrowSocketError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
#endif

NativeSocket Native(SocketHandle socket) {
  return static_cast<NativeSocket>(socket);
}

int PollSockets(pollfd* entries, unsigned count, int timeoutMilliseconds) {
#ifdef _WIN32
  return WSAPoll(entries, count, timeoutMilliseconds);
#else
  return poll(entries, count, timeoutMilliseconds);
#endif
}

void CloseSocket(SocketHandle socket) {
#ifdef _WIN32
  closesocket(Native(socket));
#else
  close(Native(socket));
#endif
}

void SetOption(SocketHandle socket, int level, int name, int value) {
#ifdef _WIN32
  setsockopt(Native(socket), level, name, reinterpret_cast<const char*>(&value), sizeof value);
#else
  setsockopt(Native(socket), level, name, &value, sizeof value);
#endif
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* out, std::size_t n) {
  return recv(Native(socket), out, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
}

std::ptrdiff_t SendSome(SocketHandle socket, const char* data, std::size_t n) {
  return send(Native(socket), data, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), kNoSignal);
}

// A TCP socket that never blocks and that no child process inherits; -1 on failure.
SocketHandle OpenSocket() {
#ifdef _WIN32
  // Winsock serves a process once it has asked; the count it keeps is never given back.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  u_long on = 1;
  if (socket == INVALID_SOCKET) return -1;
  if (ioctlsocket(socket, FIONBIO, &on) != 0) {
    closesocket(socket);
    return -1;
  }
  return static_cast<SocketHandle>(socket);
#else
  return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#endif
}

// The next connection on `listener`, as OpenSocket makes sockets; -1 when there is none.
SocketHandle AcceptConnection(SocketHandle listener) {
#ifdef _WIN32
  const SOCKET socket = accept(Native(listener), nullptr, nullptr);
  if (socket == INVALID_SOCKET) return -1;
  u_long on = 1;
  ioctlsocket(socket, FIONBIO, &on);
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(socket);
#else
  return accept4(Native(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#endif
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The stop signal's two ends: `read` becomes readable for good once a byte is sent to `write`.
void OpenWake(SocketHandle& read, SocketHandle& write) {
#ifdef _WIN32
  // WSAPoll takes sockets only: a pair of loopback sockets, connected through a listener that
  // is closed right after.
  const SocketHandle listener = OpenSocket();
  if (listener < 0) ThrowSocketError("socket");
  sockaddr_in address = LoopbackAddress(0);
  int length = sizeof address;
  write = OpenSocket();
  if (write < 0 || bind(Native(listener), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(Native(listener), 1) != 0 ||
      getsockname(Native(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(listener);
    ThrowSocketError("wake socket");
  }
  // The connection is in the listener's queue once the connecting end is writable.
  connect(Native(write), reinterpret_cast<sockaddr*>(&address), length);
  pollfd writable{Native(write), POLLOUT, 0};
  PollSockets(&writable, 1, 10000);
  read = AcceptConnection(listener);
  CloseSocket(listener);
  if (read < 0) ThrowSocketError("wake socket");
#else
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) ThrowSocketError("pipe2");
  read = ends[0];
  write = ends[1];
#endif
}

bool SendWake(SocketHandle write) {
  const char byte = 1;
#ifdef _WIN32
  return send(Native(write), &byte, 1, 0) == 1;
#else
  return ::write(Native(write), &byte, 1) == 1;
#endif
}

// The splitmix64 finalizer.
std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A generated body is a fixed pseudo-random window XORed word by word with a key of its own for
// each window position, so bytes that arrive shifted by any amount, or repeated from elsewhere
// in the body, do not match. Filling is a load, an XOR and a store per 8 bytes.
constexpr std::size_t kWindow = 64 * 1024;
using WindowWords = std::array<std::uint64_t, kWindow / 8>;

const WindowWords& Window() {
  static const auto window = [] {
    WindowWords words{};
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = Mix64(i);
    return words;
  }();
  return window;
}

std::uint64_t WindowKey(std::uint64_t offset) {
  return Mix64(~(offset / kWindow));
}

std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string ContentLength(std::uint64_t n) {
  return "Content-Length: " + std::to_string(n);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Waits until `socket` is ready for `events`; false once the server is stopping.
bool WaitReady(SocketHandle socket, short events, SocketHandle wake) {
  pollfd fds[2] = {{Native(socket), events, 0}, {Native(wake), POLLIN, 0}};
  for (;;) {
    const int r = PollSockets(fds, 2, -1);
    if (r < 0 && Interrupted(LastSocketError())) continue;
    if (r < 0 || fds[1].revents != 0) return false;
    // Errors and hang-ups count as ready: the following call reports them.
    if (fds[0].revents != 0) return true;
  }
}

// Sleeps for `duration`; false if the server starts stopping first.
bool Pause(std::chrono::milliseconds duration, SocketHandle wake) {
  const auto deadline = Clock::now() + duration;
  pollfd fd{Native(wake), POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    const int r =
        PollSockets(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (r > 0 || (r < 0 && !Interrupted(LastSocketError()))) return false;
  }
}

Request ParseRequest(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto eol = std::min(head.find('\n'), head.size());
    std::string_view line = head.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    head.remove_prefix(std::min(eol + 1, head.size()));
  }

  Request request;
  if (lines.empty()) return request;
  request.requestLine = lines[0];
  std::string_view rest = lines[0];
  for (std::string* part : {&request.method, &request.target}) {
    const auto space = std::min(rest.find(' '), rest.size());
    *part = rest.substr(0, space);
    rest.remove_prefix(std::min(space + 1, rest.size()));
  }
  request.version = rest;

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(Trim(lines[i].substr(0, colon)), Trim(lines[i].substr(colon + 1)));
  }

  // Absolute form, as sent to a proxy: scheme "://" authority [path] ["?" query].
  const std::string_view target = request.target;
  if (const auto scheme = target.find("://");
      !target.starts_with('/') && scheme != std::string_view::npos) {
    const std::string_view afterScheme = target.substr(scheme + 3);
    const auto pathStart = std::min(afterScheme.find_first_of("/?"), afterScheme.size());
    request.host = afterScheme.substr(0, pathStart);
    const std::string_view path = afterScheme.substr(pathStart);
    request.path.clear();
    if (!path.starts_with('/')) request.path.push_back('/');
    request.path.append(path);
  } else {
    request.path = target;
    request.host = request.Header("Host").value_or("");
  }
  return request;
}

#ifndef _WIN32
// The server's side of a TLS session on an accepted socket. Every wait also watches the server's
// stop signal.
class TlsSession {
 public:
  TlsSession(SocketHandle socket, SocketHandle wake) : socket_(socket), wake_(wake) {}
  // Ends a session with its close_notify, unless it failed.
  ~TlsSession() {
    if (ssl_ != nullptr) {
      if (!broken_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The handshake; false if it fails or the server stops.
  bool Accept(ssl_ctx_st* context) {
    // OpenSSL writes with write(2), not send(MSG_NOSIGNAL): a client that has gone away must not
    // end the test program. A blocked SIGPIPE stays pending on this thread and ends with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, Native(socket_)) != 1) {
      broken_ = true;
      return false;
    }
    for (;;) {
      ERR_clear_error();
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!Retry(r)) return false;
    }
  }

  std::size_t Receive(char* out, std::size_t n) {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_read(ssl_, out, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
      if (r > 0) return static_cast<std::size_t>(r);
      if (!Retry(r)) return 0;
    }
  }

  bool SendAll(const char* data, std::size_t n) {
    while (n > 0) {
      ERR_clear_error();
      const int r = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
      if (r > 0) {
        data += r;
        n -= static_cast<std::size_t>(r);
      } else if (!Retry(r)) {
        return false;
      }
    }
    return true;
  }

 private:
  // After a TLS call that did not complete: waits for what it needs and says whether to call it
  // again. A session that failed gets no close_notify.
  bool Retry(int result) {
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ:
        return WaitReady(socket_, POLLIN, wake_);
      case SSL_ERROR_WANT_WRITE:
        return WaitReady(socket_, POLLOUT, wake_);
      case SSL_ERROR_ZERO_RETURN:  // the client's close_notify
        return false;
      default:
        broken_ = true;
        return false;
    }
  }

  SocketHandle socket_;
  SocketHandle wake_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
};
#else
// A Windows build has no TLS library: ServeTls refuses, so no session is ever started.
class TlsSession {
 public:
  TlsSession(SocketHandle, SocketHandle) {}
  bool Accept(ssl_ctx_st*) { return false; }
  std::size_t Receive(char*, std::size_t) { return 0; }
  bool SendAll(const char*, std::size_t) { return false; }
};
#endif

// A file of a reply, read at any offset.
class ReplyFile {
 public:
  explicit ReplyFile(const std::string& path) {
#ifdef _WIN32
    file_.Reset(CreateFileW(platform::win32::Wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (file_.Valid() && GetFileSizeEx(file_.Get(), &size))
      size_ = static_cast<std::uint64_t>(size.QuadPart);
#else
    struct stat info {};
    file_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_ >= 0 && fstat(file_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
#endif
  }
#ifndef _WIN32
  ~ReplyFile() {
    if (file_ >= 0) close(file_);
  }
#endif
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  // Its size; nullopt when it cannot be read.
  std::optional<std::uint64_t> Size() const {
    return size_;
  }

  // Exactly n bytes from `offset`, or false.
  bool ReadAt(std::uint64_t offset, char* out, std::size_t n) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file_.Get(), out, static_cast<DWORD>(n), &read, &at) && read == n;
#else
    return pread(file_, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
#endif
  }

 private:
#ifdef _WIN32
  platform::win32::UniqueHandle file_;
#else
  int file_ = -1;
#endif
  std::optional<std::uint64_t> size_;
};

}  // namespace

// One accepted connection: plain bytes, or a TLS session once a CONNECT tunnel is set up. Every
// wait also watches the server's stop signal.
class LoopbackServer::Connection {
 public:
  Connection(SocketHandle socket, SocketHandle wake) : socket_(socket), wake_(wake) {}
  // Ends a TLS session first, then sends the FIN: any data still queued goes out first, so the
  // client sees a clean end of stream.
  ~Connection() {
    tls_.reset();
    shutdown(Native(socket_), kShutdownSend);
    CloseSocket(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The server's side of the TLS handshake on this socket; false if it fails or the server stops.
  bool StartTls(ssl_ctx_st* context) {
    tls_ = std::make_unique<TlsSession>(socket_, wake_);
    return tls_->Accept(context);
  }

  // Bytes read into `out` (more than 0); 0 at the end of the stream, on an error or once the
  // server stops.
  std::size_t Receive(char* out, std::size_t n) {
    if (tls_) return tls_->Receive(out, n);
    for (;;) {
      if (!WaitReady(socket_, POLLIN, wake_)) return 0;
      const std::ptrdiff_t r = ReceiveSome(socket_, out, n);
      if (r < 0 && (Interrupted(LastSocketError()) || WouldBlock(LastSocketError()))) continue;
      return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
  }

  bool SendAll(const char* data, std::size_t n) {
    if (tls_) return tls_->SendAll(data, n);
    while (n > 0) {
      const std::ptrdiff_t r = SendSome(socket_, data, n);
      if (r > 0) {
        data += r;
        n -= static_cast<std::size_t>(r);
      } else if (r < 0 && Interrupted(LastSocketError())) {
        continue;
      } else if (r < 0 && WouldBlock(LastSocketError()) && WaitReady(socket_, POLLOUT, wake_)) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads up to the blank line that ends the request head; nullopt if the client goes away first.
  std::optional<std::string> ReadHead() {
    std::string head;
    char buf[4096];
    while (head.size() < kMaxRequestHead) {
      const std::size_t r = Receive(buf, sizeof buf);
      if (r == 0) return std::nullopt;
      head.append(buf, r);
      // Bare LF line ends are accepted too, for hand-written requests.
      for (std::string_view end : {"\r\n\r\n", "\n\n"}) {
        if (const auto at = head.find(end); at != std::string::npos) {
          head.resize(at);
          return head;
        }
      }
    }
    return std::nullopt;
  }

 private:
  SocketHandle socket_;
  SocketHandle wake_;
  std::unique_ptr<TlsSession> tls_;
};

std::uint8_t PatternByte(std::uint64_t offset) {
  // The bytes of a word in memory order, as FillPattern stores them.
  const std::uint64_t word = Window()[offset % kWindow / 8] ^ WindowKey(offset);
  std::uint8_t bytes[8];
  std::memcpy(bytes, &word, sizeof word);
  return bytes[offset % 8];
}

void FillPattern(std::uint64_t offset, char* out, std::size_t n) {
  // Single bytes up to an 8-byte boundary of the offset, then whole words, then the tail.
  for (; n > 0 && offset % 8 != 0; --n)
    *out++ = static_cast<char>(PatternByte(offset++));
  while (n >= 8) {
    const std::uint64_t* words = Window().data() + offset % kWindow / 8;
    const std::size_t count = std::min(n, kWindow - offset % kWindow) / 8;
    const std::uint64_t key = WindowKey(offset);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t word = words[i] ^ key;
      std::memcpy(out + 8 * i, &word, sizeof word);
    }
    out += 8 * count;
    offset += 8 * count;
    n -= 8 * count;
  }
  for (; n > 0; --n)
    *out++ = static_cast<char>(PatternByte(offset++));
}

bool MatchesPattern(std::string_view data, std::uint64_t offset) {
  char expected[kChunk];
  for (std::size_t done = 0; done < data.size(); done += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - done);
    FillPattern(offset + done, expected, n);
    if (data.substr(done, n) != std::string_view(expected, n)) return false;
  }
  return true;
}

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

Reply Reply::Ok(std::string body) {
  return Status(200, std::move(body));
}

Reply Reply::WithoutLength(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::Status(int code, std::string body) {
  Reply reply;
  reply.statusLine = "HTTP/1.0 " + std::to_string(code) + " " + std::string(ReasonPhrase(code));
  reply.headers = {ContentLength(body.size())};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::Redirect(int code, std::string location) {
  Reply reply = Status(code, "<a href=\"" + location + "\">moved</a>");
  reply.headers.insert(reply.headers.begin(), "Location: " + location);
  return reply;
}

Reply Reply::Generated(std::uint64_t size) {
  Reply reply;
  reply.headers = {ContentLength(size)};
  reply.bodySize = size;
  return reply;
}

Reply Reply::File(std::string path) {
  Reply reply;
  reply.headers = {ContentLength(std::filesystem::file_size(path))};
  reply.filePath = std::move(path);
  return reply;
}

LoopbackServer::LoopbackServer(std::uint16_t port) {
  try {
    OpenWake(wakeRead_, wakeWrite_);

    listenSocket_ = OpenSocket();
    if (listenSocket_ < 0) ThrowSocketError("socket");
#ifndef _WIN32
    // A fixed port given on the command line can be reused right after a previous run. (On
    // Windows the option would let another program take over a port in use.)
    SetOption(listenSocket_, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    sockaddr_in addr = LoopbackAddress(port);
    socklen_t len = sizeof addr;
    if (bind(Native(listenSocket_), reinterpret_cast<sockaddr*>(&addr), len) != 0)
      ThrowSocketError("bind");
    if (listen(Native(listenSocket_), SOMAXCONN) != 0) ThrowSocketError("listen");
    if (getsockname(Native(listenSocket_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ThrowSocketError("getsockname");
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread(&LoopbackServer::AcceptLoop, this);
  } catch (...) {
    CloseSockets();  // the destructor does not run for a half-built server
    throw;
  }
}

LoopbackServer::~LoopbackServer() {
  Stop();
}

std::string LoopbackServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::ProxyUrl() const {
  return BaseUrl();
}

void LoopbackServer::Route(std::string path, Reply reply) {
  Route(std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

void LoopbackServer::Route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void LoopbackServer::Fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void LoopbackServer::ServeTls(const std::string& certificateFile, const std::string& keyFile) {
#ifdef _WIN32
  throw std::runtime_error("cannot serve TLS with " + certificateFile + " (and " + keyFile +
                           "): this build has no TLS library");
#else
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    char error[256] = "";
    ERR_error_string_n(ERR_get_error(), error, sizeof error);
    throw std::runtime_error("cannot serve TLS with " + certificateFile + ": " + error);
  }
  // A write may end part-way, as send() may: SendAll carries on from there.
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
  std::lock_guard lock(mutex_);
  tls_ = std::move(context);
#endif
}

std::vector<Request> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::RequestCount(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                [&](const Request& r) { return r.path == path; }));
}

bool LoopbackServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackServer::Stop() {
  std::lock_guard stopLock(stopMutex_);
  if (!acceptThread_.joinable()) return;
  // Never read back, so every later poll on wakeRead_ returns at once.
  if (!SendWake(wakeWrite_)) std::terminate();  // threads could never be joined
  acceptThread_.join();
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers)
    worker.thread.join();
  CloseSockets();
}

void LoopbackServer::CloseSockets() {
  for (SocketHandle* socket : {&listenSocket_, &wakeRead_, &wakeWrite_}) {
    if (*socket >= 0) CloseSocket(*socket);
    *socket = -1;
  }
}

void LoopbackServer::AcceptLoop() {
  while (WaitReady(listenSocket_, POLLIN, wakeRead_)) {
    const SocketHandle socket = AcceptConnection(listenSocket_);
    if (socket < 0) continue;  // the client gave up before we got to it
    // Trickled bytes must leave one by one rather than wait to be coalesced.
    SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);

    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();  // it only has to return after setting `done`
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, socket, &worker] {
      Serve(socket);
      std::lock_guard doneLock(mutex_);
      worker.done = true;
    });
  }
}

Handler LoopbackServer::RecordAndRoute(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (const auto route = routes_.find(request.path); route != routes_.end()) {
      handler = route->second;
    } else {
      handler = fallback_;
    }
  }
  requestArrived_.notify_all();
  return handler;
}

void LoopbackServer::Serve(SocketHandle socket) {
  Connection connection(socket, wakeRead_);
  auto head = connection.ReadHead();
  if (!head) return;
  Request request = ParseRequest(*head);
  if (request.method == "CONNECT") {
    // The tunnel's far end is this server: the client's TLS session ends here, and the request
    // inside it is served like any other.
    RecordAndRoute(request);
    std::shared_ptr<ssl_ctx_st> tls;
    {
      std::lock_guard lock(mutex_);
      tls = tls_;
    }
    if (!tls) {
      SendReply(connection, Reply::Status(501, "no TLS here"));
      return;
    }
    static constexpr std::string_view kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";
    if (!connection.SendAll(kEstablished.data(), kEstablished.size()) ||
        !connection.StartTls(tls.get()) || !(head = connection.ReadHead()))
      return;
    request = ParseRequest(*head);
    request.overTls = true;
  }
  const Handler handler = RecordAndRoute(request);
  if (request.version.empty()) {
    SendReply(connection, Reply::Status(400, "Bad Request"));
  } else if (handler) {
    SendReply(connection, handler(request));
  } else {
    SendReply(connection, Reply::Status(404, "Not Found"));
  }
}

void LoopbackServer::SendReply(Connection& connection, const Reply& reply) const {
  if (reply.closeWithoutReply || !Pause(reply.stallBeforeHeaders, wakeRead_)) return;

  std::string head = reply.statusLine + "\r\n";
  for (const std::string& header : reply.headers)
    head += header + "\r\n";
  head += "\r\n";
  if (reply.inOneWrite) head += reply.body;
  if (!connection.SendAll(head.data(), head.size()) || reply.inOneWrite) return;

  // The body source: bytes [offset, offset + n) into out.
  std::uint64_t size = reply.body.size();
  std::function<bool(std::uint64_t, char*, std::size_t)> read = [&](std::uint64_t offset, char* out,
                                                                    std::size_t n) {
    reply.body.copy(out, n, offset);
    return true;
  };
  std::optional<ReplyFile> file;
  if (!reply.filePath.empty()) {
    file.emplace(reply.filePath);
    if (!file->Size()) return;
    size = *file->Size();
    read = [&file](std::uint64_t offset, char* out, std::size_t n) {
      return file->ReadAt(offset, out, n);
    };
  } else if (reply.bodySize) {
    size = *reply.bodySize;
    read = [&](std::uint64_t offset, char* out, std::size_t n) {
      reply.generator(offset, out, n);
      return true;
    };
  }

  const std::uint64_t limit = std::min(size, reply.dropAfterBodyBytes.value_or(size));
  bool stallPending = reply.stallAfterBodyBytes.has_value();
  std::vector<char> buffer(kChunk);
  for (std::uint64_t sent = 0;;) {
    if (stallPending && sent >= *reply.stallAfterBodyBytes) {
      stallPending = false;
      if (!Pause(reply.stallFor, wakeRead_)) break;
    }
    if (sent >= limit) break;
    const std::uint64_t end = stallPending ? std::min(limit, *reply.stallAfterBodyBytes) : limit;
    const std::uint64_t piece = reply.trickle ? std::min(reply.trickleBytes, kChunk) : kChunk;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, end - sent));
    if (reply.trickle && sent > 0 && !Pause(reply.trickleDelay, wakeRead_)) break;
    if (!read(sent, buffer.data(), n) || !connection.SendAll(buffer.data(), n)) break;
    sent += n;
  }
}

}  // namespace testsupport
