// The HTTP client on WinINet. WinINet's own redirections would go to any port and from https
// down to http, so it follows none: every hop is a request of its own, checked by the rule in
// HttpClient.cpp. The time limits are kept here between reads; a read that gets nothing ends at
// the receive time-out. How much a read asks for follows the link (ReadPace in HttpClient.h): up
// to 64 KiB without asking first on a fast link, what has arrived on a slow one. WinINet stops
// reading at the Content-Length it understands, so a body longer than announced arrives cut to that
// length.

#include "platform/HttpClient.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HostName.h"
#include "platform/Text.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::Utf8;
using win32::Wide;

// A WinINet handle owned by its scope.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_ != nullptr) InternetCloseHandle(handle_);
  }
  InternetHandle(InternetHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      if (handle_ != nullptr) InternetCloseHandle(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  HINTERNET Get() const { return handle_; }

 private:
  HINTERNET handle_ = nullptr;
};

// WinINet's own codes (12001 and on) have their text in wininet.dll, not in the system's table.
std::string InternetMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"wininet.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text(TrimHttpValue(length != 0 ? Utf8({buffer, length}) : std::string()));
  LocalFree(buffer);
  const std::string number = "WinINet error " + std::to_string(code);
  return text.empty() ? number : text + " (" + number + ")";
}

// A response header's value as WinINet holds it, the first of its name; nullopt when the
// response has none.
std::optional<std::string> QueryHeader(HINTERNET request, DWORD which) {
  std::wstring value(64, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD index = 0;
    if (HttpQueryInfoW(request, which, value.data(), &size, &index)) {
      value.resize(size / sizeof(wchar_t));
      return Utf8(value);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    value.resize(size / sizeof(wchar_t) + 1);
  }
}

int QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  DWORD index = 0;
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      &index))
    return 0;
  return static_cast<int>(status);
}

// Host names are plain ASCII (IsValidHostName).
bool SameHost(std::string_view a, std::string_view b) {
  return EqualsNoCase(a, b);
}

// One request of a transfer: its handles, closed in the reverse order of their opening, and
// what tells a time-out from another failure: whether it reached its server (or proxy), and how
// long its last wait for bytes lasted.
struct Hop {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  bool connected = false;
  Clock::duration receiveTimeout{};
  Clock::time_point waitStarted;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == INTERNET_STATUS_CONNECTED_TO_SERVER && context != 0)
    reinterpret_cast<Hop*>(context)->connected = true;
}

class Transfer {
 public:
  Transfer(const HttpRequest& request, HttpReceiver& receiver)
      : request_(request),
        receiver_(receiver),
        rate_(started_, std::chrono::seconds(request.rateWindowSeconds)) {}

  HttpResult Run() {
    if (!request_.certificateAuthorities.empty())
      return NoResponse(
          "WinINet checks certificates against the system's store only: it cannot use the "
          "certificate authorities in " +
          request_.certificateAuthorities);
    if (!IsValidHostName(request_.host)) return NoResponse("not a plain host name");

    HttpTarget target{request_.scheme, request_.host, request_.path};
    for (int redirections = 0;; ++redirections) {
      Hop hop;
      if (auto error = Send(target, hop)) return NoResponse(*error);
      const int status = QueryStatus(hop.request.Get());
      // A connection closed before a status line is no response, although WinINet lets the
      // request succeed.
      if (status == 0) return NoResponse("the server closed the connection without a response");
      std::optional<std::string> contentLength =
          QueryHeader(hop.request.Get(), HTTP_QUERY_CONTENT_LENGTH);
      if (contentLength) *contentLength = std::string(TrimHttpValue(*contentLength));

      const auto location =
          status / 100 == 3 ? QueryHeader(hop.request.Get(), HTTP_QUERY_LOCATION) : std::nullopt;
      if (location) {
        std::string resolved;
        auto next = AllowedRedirection(target, TrimHttpValue(*location), resolved);
        if (!next || redirections == kMaxHttpRedirections) {
          // The last response is announced all the same; the refusal is why the transfer failed.
          receiver_.OnResponse(status, contentLength);
          return {HttpOutcome::Failed,
                  next ? "more than " + std::to_string(kMaxHttpRedirections) + " redirections"
                       : RefusedRedirectionMessage(resolved)};
        }
        target = std::move(*next);
        continue;
      }

      responseDelivered_ = true;
      if (!receiver_.OnResponse(status, contentLength)) return {HttpOutcome::Stopped, {}};
      return ReadBody(hop);
    }
  }

 private:
  // Opens the hop's session, connection and request and sends the request; why it failed, or
  // nullopt once the response's headers are in.
  std::optional<std::string> Send(const HttpTarget& target, Hop& hop) {
    if (auto limit = LimitPassed()) return limit;
    const bool https = target.scheme == HttpScheme::Https;

    // WinINet reads no no_proxy: a host it names gets a session without a proxy.
    const HttpProxyChoice choice = ProxyFromEnvironment(target.scheme, target.host);
    std::optional<HttpProxyServer> proxy;
    DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
    if (choice.route == HttpProxyChoice::Route::Direct) access = INTERNET_OPEN_TYPE_DIRECT;
    if (choice.route == HttpProxyChoice::Route::Proxy) {
      proxy = ParseProxyUrl(choice.proxy);
      if (!proxy) return "cannot use the proxy " + choice.proxy + ": only an http:// proxy works";
      access = INTERNET_OPEN_TYPE_PROXY;
    }
    const std::wstring proxyName =
        proxy ? Wide(proxy->host + ":" + std::to_string(proxy->port)) : std::wstring();
    hop.session = InternetHandle(
        InternetOpenW(L"TWebUpdate", access, proxy ? proxyName.c_str() : nullptr, nullptr, 0));
    if (!hop.session) return InternetMessage(GetLastError());
    InternetSetStatusCallbackW(hop.session.Get(), OnStatus);

    // The user name and password are for the server they were given for, as curl has it.
    const bool firstServer =
        target.scheme == request_.scheme && SameHost(target.host, request_.host);
    const std::wstring userName = firstServer ? Wide(request_.userName) : std::wstring();
    const std::wstring password = firstServer ? Wide(request_.password) : std::wstring();
    hop.connection = InternetHandle(InternetConnectW(
        hop.session.Get(), Wide(target.host).c_str(),
        https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT,
        userName.empty() ? nullptr : userName.c_str(),
        userName.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
    if (!hop.connection) return InternetMessage(GetLastError());

    // Caches bypassed, no cookies, no dialogs, no redirection of WinINet's own. The certificate
    // checks stay on: none of the flags that ignore them is ever set.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                  INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                  INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (https) flags |= INTERNET_FLAG_SECURE;
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    hop.request = InternetHandle(HttpOpenRequestW(
        hop.connection.Get(), L"GET", Wide(EncodeHttpPath(target.path)).c_str(), L"HTTP/1.0",
        nullptr, acceptTypes, flags, reinterpret_cast<DWORD_PTR>(&hop)));
    if (!hop.request) return InternetMessage(GetLastError());

    // The time-outs belong to the request: set on the session, WinINet would not apply them.
    const DWORD connectTimeout = Milliseconds(std::chrono::seconds(request_.connectTimeoutSeconds));
    hop.receiveTimeout = ReceiveTimeout();
    const DWORD receiveTimeout = Milliseconds(hop.receiveTimeout);
    SetOption(hop.request.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, connectTimeout);
    SetOption(hop.request.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, receiveTimeout);
    SetOption(hop.request.Get(), INTERNET_OPTION_SEND_TIMEOUT, receiveTimeout);
    if (proxy && !proxy->userName.empty()) {
      std::wstring proxyUser = Wide(proxy->userName);
      std::wstring proxyPassword = Wide(proxy->password);
      InternetSetOptionW(hop.request.Get(), INTERNET_OPTION_PROXY_USERNAME, proxyUser.data(),
                         static_cast<DWORD>(proxyUser.size()));
      InternetSetOptionW(hop.request.Get(), INTERNET_OPTION_PROXY_PASSWORD, proxyPassword.data(),
                         static_cast<DWORD>(proxyPassword.size()));
    }

    // Servers and proxies close after the response, which is then the body's end.
    static constexpr std::wstring_view kHeaders =
        L"Cache-Control: no-cache\r\nConnection: close\r\n";
    hop.waitStarted = Clock::now();
    if (!HttpSendRequestW(hop.request.Get(), kHeaders.data(), static_cast<DWORD>(kHeaders.size()),
                          nullptr, 0))
      return ReadFailure(GetLastError(), hop);
    return std::nullopt;
  }

  HttpResult ReadBody(Hop& hop) {
    std::vector<char> buffer(ReadPace::kLargest);
    ReadPace pace;
    for (;;) {
      if (auto limit = LimitPassed()) return {HttpOutcome::Failed, *limit};
      auto want = static_cast<DWORD>(pace.Size());
      const bool asked = pace.Asking();
      hop.waitStarted = Clock::now();
      if (asked) {
        // Waits for the first byte at most (the receive time-out), then reports what WinINet
        // holds; the read below takes no more than that and returns at once.
        DWORD available = 0;
        if (!InternetQueryDataAvailable(hop.request.Get(), &available, 0, 0))
          return {HttpOutcome::Failed, ReadFailure(GetLastError(), hop)};
        if (available == 0) return {HttpOutcome::BodyEnded, {}};
        pace.Asked(available, Clock::now() - hop.waitStarted);
        want = std::min(available, want);
        hop.waitStarted = Clock::now();
      }
      DWORD read = 0;
      const bool ok = InternetReadFile(hop.request.Get(), buffer.data(), want, &read) != FALSE;
      // A read that failed part-way may still hand over what it got: that goes to the receiver
      // before the failure, as the pieces before it did.
      const std::string failure = ok ? std::string() : ReadFailure(GetLastError(), hop);
      const auto now = Clock::now();
      if (!asked && ok) pace.Read(read, want, now - hop.waitStarted);
      if (read > 0) {
        rate_.Add(now, read);
        for (std::size_t offset = 0; offset < read; offset += kHttpReadSize) {
          const std::span<const char> piece(buffer.data() + offset,
                                            std::min<std::size_t>(kHttpReadSize, read - offset));
          if (!receiver_.OnBody(piece)) return {HttpOutcome::Stopped, {}};
        }
      }
      if (!ok) return {HttpOutcome::Failed, failure};
      if (read == 0) return {HttpOutcome::BodyEnded, {}};
      // Judged at every read too: bursts that each end a wait never let a read time out.
      if (auto limit = LimitPassed()) return {HttpOutcome::Failed, *limit};
    }
  }

  // Why the transfer failed, in the same words as on every system: a time-out is the deadline,
  // the minimum rate, a stall or the connection's own.
  std::string ReadFailure(DWORD code, const Hop& hop) const {
    // Wine reports a receive time-out as a broken connection or as the socket's own error, so
    // a wait that lasted the whole time-out counts as one whatever the code.
    const bool waitedItOut = Clock::now() - hop.waitStarted >= hop.receiveTimeout * 9 / 10;
    if (code != ERROR_INTERNET_TIMEOUT && !waitedItOut) return InternetMessage(code);
    if (auto limit = LimitPassed()) return *limit;
    if (!hop.connected)
      return "no connection within " + std::to_string(request_.connectTimeoutSeconds) + " s";
    return StallMessage(request_);
  }

  // The deadline or the minimum rate that the transfer has missed, if any.
  std::optional<std::string> LimitPassed() const {
    const auto now = Clock::now();
    if (request_.deadlineSeconds > 0 &&
        now - started_ >= std::chrono::seconds(request_.deadlineSeconds))
      return DeadlineMessage(request_);
    if (request_.minimumRate > 0 && rate_.TooSlow(now, request_.minimumRate))
      return MinimumRateMessage(request_);
    return std::nullopt;
  }

  // How long a read may wait for its first byte: the stall limit, and no longer than the rate
  // window (nothing at all in it is too slow) or what is left until the deadline.
  Clock::duration ReceiveTimeout() const {
    Clock::duration timeout = std::chrono::seconds(request_.stallTimeoutSeconds);
    if (request_.minimumRate > 0)
      timeout =
          std::min<Clock::duration>(timeout, std::chrono::seconds(request_.rateWindowSeconds));
    if (request_.deadlineSeconds > 0)
      timeout = std::min<Clock::duration>(
          timeout, started_ + std::chrono::seconds(request_.deadlineSeconds) - Clock::now());
    return timeout;
  }

  static DWORD Milliseconds(Clock::duration duration) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<DWORD>(std::clamp<std::int64_t>(milliseconds, 1, 0x7fffffff));
  }

  static void SetOption(HINTERNET handle, DWORD option, DWORD value) {
    InternetSetOptionW(handle, option, &value, sizeof value);
  }

  // A transfer that got no response: the receiver still hears of it once, with status 0.
  HttpResult NoResponse(std::string error) {
    if (!responseDelivered_) {
      responseDelivered_ = true;
      receiver_.OnResponse(0, std::nullopt);
    }
    return {HttpOutcome::Failed, std::move(error)};
  }

  const HttpRequest& request_;
  HttpReceiver& receiver_;
  const Clock::time_point started_ = Clock::now();
  mutable RateWindow rate_;
  bool responseDelivered_ = false;
};

}  // namespace

HttpResult HttpGet(const HttpRequest& request, HttpReceiver& receiver) {
  // A receiver's exception leaves through here once the handles are closed.
  return Transfer(request, receiver).Run();
}

}  // namespace platform
