// The HTTP client on libcurl: one easy handle a transfer, which follows the redirections that
// HttpClient.cpp allows. curl reads the proxy variables itself, by the rule HttpClient.h states.

#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/HostName.h"
#include "platform/Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  Transfer(HttpReceiver& r, HttpTarget first) : receiver(r), current(std::move(first)) {}

  using Clock = std::chrono::steady_clock;

  HttpReceiver& receiver;
  std::chrono::seconds stallLimit{60};
  Clock::time_point lastByte = Clock::now();  // of a header line or of the body
  int status = 0;                             // of the response being received
  std::optional<std::string> contentLength;   // of the response being received
  HttpTarget current;                         // where the response being received came from
  std::optional<HttpTarget> next;             // where curl goes once this response is complete
  std::string refusedRedirection;             // where a refused hop pointed
  bool responseDelivered = false;
  bool stopped = false;
  bool stalled = false;
  // The minimum rate over a sliding window, when the request has one.
  std::optional<RateWindow> rate;
  long minimumRate = 0;
  bool tooSlow = false;
  std::exception_ptr error;

  // Calls into the receiver; false means: end the transfer now.
  template <typename Call>
  bool Forward(Call&& call) {
    try {
      if (call()) return true;
      stopped = true;
    } catch (...) {
      error = std::current_exception();
    }
    return false;
  }

  bool DeliverResponse() {
    if (responseDelivered) return true;
    responseDelivered = true;
    return Forward([&] { return receiver.OnResponse(status, contentLength); });
  }
};

// "HTTP/1.1 302 Found" gives 302; 0 for anything else.
int StatusOf(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  return ParseDigits<int>(line.substr(blank + 1, 3)).value_or(0);
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.lastByte = Transfer::Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirection, say): nothing of the last one carries over.
    transfer.status = StatusOf(line);
    transfer.contentLength.reset();
    if (transfer.next) transfer.current = *std::exchange(transfer.next, std::nullopt);
  } else if (StartsWithNoCase(line, "Content-Length:") && !transfer.contentLength) {
    transfer.contentLength = std::string(TrimHttpValue(line.substr(15)));
  } else if (StartsWithNoCase(line, "Location:") && transfer.status / 100 == 3) {
    // curl follows this hop once the headers are complete; it must keep to the first URL's rule.
    std::string resolved;
    auto next = AllowedRedirection(transfer.current, TrimHttpValue(line.substr(9)), resolved);
    if (!next) {
      transfer.refusedRedirection = resolved;
      return 0;  // curl ends the transfer with a write error
    }
    if (!transfer.next) transfer.next = std::move(next);
  }
  return size * count;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  transfer.lastByte = Transfer::Clock::now();
  if (transfer.rate) transfer.rate->Add(transfer.lastByte, total);
  if (!transfer.DeliverResponse()) return CURL_WRITEFUNC_ERROR;
  for (size_t offset = 0; offset < total; offset += kHttpReadSize) {
    const std::span<const char> piece(data + offset, std::min(kHttpReadSize, total - offset));
    if (!transfer.Forward([&] { return transfer.receiver.OnBody(piece); }))
      return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

// curl calls this about once a second even when nothing arrives. Its own low-speed check
// averages over several seconds, so a stall is measured here from the last byte instead, and the
// minimum rate over the whole window.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Transfer::Clock::now();
  transfer.stalled = now - transfer.lastByte > transfer.stallLimit;
  transfer.tooSlow = transfer.rate && transfer.rate->TooSlow(now, transfer.minimumRate);
  return transfer.stalled || transfer.tooSlow ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpResult HttpGet(const HttpRequest& request, HttpReceiver& receiver) {
  Transfer transfer(receiver, {request.scheme, request.host, request.path});
  transfer.stallLimit = std::chrono::seconds(request.stallTimeoutSeconds);
  if (request.minimumRate > 0) {
    transfer.rate.emplace(Transfer::Clock::now(), std::chrono::seconds(request.rateWindowSeconds));
    transfer.minimumRate = request.minimumRate;
  }
  char curlError[CURL_ERROR_SIZE] = "";  // outlives the handle, which may write to it to the end
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  CURLcode result = CURLE_COULDNT_RESOLVE_HOST;

  const bool https = request.scheme == HttpScheme::Https;
  if (curl && IsValidHostName(request.host)) {
    const std::string url = HttpUrl({request.scheme, request.host, EncodeHttpPath(request.path)});
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // HTTP/1.0 without keep-alive: servers and proxies close after the response. curl would
    // otherwise ask a proxy to keep the connection, and squid then does, which leaves a body
    // without a usable end.
    for (const char* header : {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache",
                               "Connection: close", "Proxy-Connection:"})
      headers.reset(curl_slist_append(headers.release(), header));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The path goes out as the page wrote it: "/a/../x" is the server's to interpret.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // The URL names no port, so every hop connects to its own scheme's port: 80 or 443.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A transfer that starts over TLS stays on it; AllowedRedirection checks every hop as well.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    // libcurl's defaults, set all the same: the certificate must chain to a trusted authority
    // and name the host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.certificateAuthorities.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, request.certificateAuthorities.c_str());
      // Debian's libcurl also reads the system's folder of certificates; the file alone decides.
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxHttpRedirections));
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "TWebUpdate");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Our own rule decides what a Content-Length means, so curl must neither reject an odd one
    // nor stop reading at it.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // A large buffer keeps curl fast; the pieces are cut to kHttpReadSize below.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    // A server that drips bytes never trips the stall rule: a page has a deadline, a file a
    // minimum rate over a sliding window (OnProgress; curl's own low-speed check follows its
    // speed of the last few seconds, which every burst lifts again) and a deadline of its own.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.deadlineSeconds);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (!request.userName.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, request.userName.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBodyData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    result = curl_easy_perform(c);
  }

  // A response without a body, or no response at all, is still announced once; the receiver
  // refusing it then does not hide why the transfer failed.
  const bool stoppedByReceiver = transfer.stopped;
  if (!transfer.error && !transfer.stopped) {
    if (transfer.status == 0) transfer.contentLength.reset();
    transfer.DeliverResponse();
  }
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (!transfer.refusedRedirection.empty())
    return {HttpOutcome::Failed, RefusedRedirectionMessage(transfer.refusedRedirection)};
  if (stoppedByReceiver) return {HttpOutcome::Stopped, {}};
  if (!IsValidHostName(request.host)) return {HttpOutcome::Failed, "not a plain host name"};
  if (transfer.stalled) return {HttpOutcome::Failed, StallMessage(request)};
  if (transfer.tooSlow) return {HttpOutcome::Failed, MinimumRateMessage(request)};
  // A time-out once connected is the page's deadline or the file's minimum rate (a transfer has
  // one or the other); before that it is the connection's own, which curl names.
  curl_off_t connectTime = 0;
  if (curl) curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
  if (result == CURLE_OPERATION_TIMEDOUT && connectTime > 0 && request.deadlineSeconds > 0)
    return {HttpOutcome::Failed, DeadlineMessage(request)};
  if (result != CURLE_OK) {
    // curl's own detail names the certificate problem ("unable to get local issuer certificate").
    std::string error = curl_easy_strerror(result);
    if (curlError[0] != '\0') error += std::string(": ") + curlError;
    return {HttpOutcome::Failed, error};
  }
  return {transfer.stopped ? HttpOutcome::Stopped : HttpOutcome::BodyEnded, {}};
}

}  // namespace platform
