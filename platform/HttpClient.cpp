#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <string_view>

namespace platform {
namespace {

bool IsValidHostName(std::string_view host) {
  // Letters, digits, dots, hyphens and underscores only: a port (":8080"), user information
  // ("user@") or a second scheme can never reach the connection.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
  });
}

// curl refuses blanks and control bytes in a URL; other bytes travel as they are.
std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (const unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f) {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xf];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  explicit Transfer(HttpReceiver& r) : receiver(r) {}

  using Clock = std::chrono::steady_clock;

  HttpReceiver& receiver;
  std::chrono::seconds stallLimit{60};
  Clock::time_point lastByte = Clock::now();  // of a header line or of the body
  std::optional<std::string> contentLength;  // of the response being received
  bool responseDelivered = false;
  bool stopped = false;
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
    return Forward([&] { return receiver.OnResponse(contentLength); });
  }
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.lastByte = Transfer::Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.contentLength.reset();  // a new response begins (after a redirection, say)
  } else if (StartsWithNoCase(line, "Content-Length:") && !transfer.contentLength) {
    transfer.contentLength = std::string(Trim(line.substr(15)));
  }
  return size * count;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  transfer.lastByte = Transfer::Clock::now();
  if (!transfer.DeliverResponse()) return CURL_WRITEFUNC_ERROR;
  for (size_t offset = 0; offset < total; offset += kHttpReadSize) {
    const std::span<const char> piece(data + offset, std::min(kHttpReadSize, total - offset));
    if (!transfer.Forward([&] { return transfer.receiver.OnBody(piece); }))
      return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

// curl calls this about once a second even when nothing arrives. Its own low-speed check
// averages over several seconds, so a stall is measured here from the last byte instead.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(user);
  return Transfer::Clock::now() - transfer.lastByte > transfer.stallLimit ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, HttpReceiver& receiver) {
  Transfer transfer(receiver);
  transfer.stallLimit = std::chrono::seconds(request.stallTimeoutSeconds);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  CURLcode result = CURLE_COULDNT_RESOLVE_HOST;

  if (curl && IsValidHostName(request.host)) {
    const std::string url = "http://" + request.host + EncodePath(request.path);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const char* header : {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache"})
      headers.reset(curl_slist_append(headers.release(), header));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PORT, 80L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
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

  // A response without a body, or no response at all, is still announced once.
  if (!transfer.error && !transfer.stopped) {
    long status = 0;
    if (curl) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) transfer.contentLength.reset();
    transfer.DeliverResponse();
  }
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (transfer.stopped) return HttpOutcome::Stopped;
  return result == CURLE_OK ? HttpOutcome::BodyEnded : HttpOutcome::Failed;
}

}  // namespace platform
