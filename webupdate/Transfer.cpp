// One HTTP GET of the component, into memory (the info page) or into a file (the update),
// with progress after every read, the cooperative abort and the success rules.

#include "webupdate/Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <cstring>
#include <stdexcept>

#include "platform/HttpClient.h"
#include "webupdate/InfoPage.h"
#include "webupdate/Text.h"
#include "webupdate/WebUpdate.h"

namespace webupdate {

UrlParts SplitURL(std::string_view url) {
  static constexpr std::string_view kScheme = "http://";
  static constexpr std::string_view kSecureScheme = "https://";
  bool https = false;
  if (EqualsNoCase(url.substr(0, kScheme.size()), kScheme)) {
    url.remove_prefix(kScheme.size());
  } else if (EqualsNoCase(url.substr(0, kSecureScheme.size()), kSecureScheme)) {
    url.remove_prefix(kSecureScheme.size());
    https = true;
  }
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return {https, "", std::string(url)};
  return {https, std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

}  // namespace webupdate

namespace {

// A local file named by the host: created (or emptied) when the response arrives, written
// through a 64 KiB buffer so that 1025-byte reads do not each cost a system call. Symbolic links
// are never followed.
class LocalFile : public webupdate::FileTarget {
 public:
  explicit LocalFile(std::string path) : path_(std::move(path)) {}

  std::string Open(std::int32_t) override {
    const std::string& path = path_;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    // An emptied file keeps its mode: a download must never inherit the execute bit of the
    // update it replaces.
    if (::fchmod(fd_, 0644) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot set the mode of " + path + ": " + std::strerror(errno));
    }
    buffer_.reserve(kBufferSize);
    return {};
  }
  ~LocalFile() override {
    if (fd_ < 0) return;
    try {
      Flush();  // whatever arrived stays in the file, also after a stop or a failure
    } catch (...) {
    }
    ::close(fd_);
  }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  void Write(std::span<const char> bytes) override {
    if (buffer_.size() + bytes.size() > kBufferSize) Flush();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }

  void Flush() override {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        buffer_.clear();
        throw std::runtime_error(std::string("cannot write the update file: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::string path_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace

// Receives one response for HttpTransfer, step by step: the abort checkpoints, the status and
// Content-Length, and every read with its progress report and message serving.
class TransferReceiver : public platform::HttpReceiver {
 public:
  TransferReceiver(TWebUpdate& owner, bool contentLengthRequired, webupdate::FileTarget* file)
      : owner_(owner), contentLengthRequired_(contentLengthRequired), file_(file), toFile_(file) {}

  bool aborted = false;      // a checkpoint saw the stop request
  bool overlong = false;     // more arrived than the target may take
  bool complete = false;     // a file's announced length has arrived
  bool readingBody = false;  // the body loop was reached
  std::string failure;       // why the response was refused before its body
  std::string text;          // the memory target
  bool fileOpened = false;

  bool OnResponse(int status, const std::optional<std::string>& contentLength) override {
    if (owner_.FAborted) return Abort();  // checkpoint 1: after the request was sent
    owner_.FSuccess = contentLength.has_value();
    if (owner_.FAborted) return Abort();  // checkpoint 2: after the header query
    // An error page is not the page or the file that was asked for.
    if (status != 0 && (status < 200 || status > 299)) {
      owner_.FSuccess = false;
      failure = "the server answered with HTTP status " + std::to_string(status);
      return false;
    }
    if (!contentLength && contentLengthRequired_) {  // nothing is read or created
      failure = status == 0 ? "no response" : "the response has no Content-Length";
      return false;
    }

    if (contentLength) {
      const auto value = webupdate::ParseInt32(*contentLength);
      if (!value) throw std::invalid_argument("Content-Length is not an integer: " + *contentLength);
      owner_.FContentLength = *value;
    }
    owner_.FBytesReceived = 0;
    if (file_) {
      failure = file_->Open(owner_.FContentLength);
      if (!failure.empty()) {
        owner_.FSuccess = false;
        return false;
      }
      fileOpened = true;
    }
    readingBody = true;
    return true;
  }

  bool OnBody(std::span<const char> piece) override {
    if (owner_.FAborted) return Abort();  // checkpoint 3: before every read
    // A page in memory has a size limit, and the 32-bit count of received bytes never overflows.
    const std::int64_t total = std::int64_t{owner_.FBytesReceived} + std::int64_t(piece.size());
    if (total > std::numeric_limits<std::int32_t>::max() || (!toFile_ && total > kMaxPageBytes))
      return Overlong();
    owner_.FChunkSize = static_cast<std::uint32_t>(piece.size());
    if (file_)
      file_->Write(piece);
    else
      text.append(piece.data(), piece.size());
    owner_.FBytesReceived += static_cast<std::int32_t>(owner_.FChunkSize);
    owner_.DoDownload();
    // Pending messages are served after a read once 2 ms have passed since they last were: the
    // host stays as responsive as a screen can show, and a fast download does not pay one
    // poll of the loop for every 1025 bytes.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastServed_ >= kServeInterval) {
      owner_.FApplication->ProcessMessages();
      lastServed_ = now;
    }
    if (toFile_) {
      // A file longer than announced has failed already; a server that never stops must not
      // fill the disk. What arrived stays in the file.
      if (owner_.FBytesReceived > owner_.FContentLength) return Overlong();
      // The whole file is here: a server or proxy that keeps the connection open afterwards
      // must not hold the transfer until the stall time-out.
      if (owner_.FBytesReceived == owner_.FContentLength) {
        complete = true;
        return false;
      }
    }
    return true;
  }

  bool Abort() {
    aborted = true;
    return false;
  }

  bool Overlong() {
    overlong = true;
    return false;
  }

  // Far more than any page of release notes.
  static constexpr std::int64_t kMaxPageBytes = 64 << 20;
  static constexpr auto kServeInterval = std::chrono::milliseconds(2);
  std::chrono::steady_clock::time_point lastServed_{};

 private:
  TWebUpdate& owner_;
  bool contentLengthRequired_;
  webupdate::FileTarget* file_;
  bool toFile_;
};

void TWebUpdate::SplitURL(std::string URL, std::string& Host, std::string& ObjectPath) {
  auto parts = webupdate::SplitURL(URL);
  Host = std::move(parts.host);
  ObjectPath = std::move(parts.objectPath);
}

void TWebUpdate::HttpTransfer(const std::string& URL, const std::string& User,
                              const std::string& Pass, bool ContentLengthRequired, bool ToFile,
                              const std::string& LocalFile) {
  ::LocalFile file(LocalFile);
  Transfer(URL, User, Pass, ContentLengthRequired, ToFile ? &file : nullptr);
}

void TWebUpdate::Transfer(const std::string& URL, const std::string& User, const std::string& Pass,
                          bool ContentLengthRequired, webupdate::FileTarget* file) {
  FAborted = false;
  FLastError.clear();
  platform::HttpRequest request;
  SplitURL(URL, request.host, request.path);
  // The overridable split names host and path only; the scheme is read from the URL itself.
  if (webupdate::SplitURL(URL).https) request.scheme = platform::HttpScheme::Https;
  request.certificateAuthorities = FCertificateAuthorities;
  request.userName = User;
  request.password = Pass;
  request.connectTimeoutSeconds = FConnectTimeout;
  request.stallTimeoutSeconds = FStallTimeout;
  // A page must arrive whole in time; a file must keep a minimum rate.
  if (file == nullptr) request.deadlineSeconds = FPageDeadline;
  if (file != nullptr) {
    request.minimumRate = FMinimumRate;
    request.rateWindowSeconds = FRateWindow;
  }

  TransferReceiver receiver(*this, ContentLengthRequired, file);
  try {
    const platform::HttpResult result = platform::HttpGet(request, receiver);
    // Checkpoint 3 once more: a stop requested during the last read's report counts too.
    if (receiver.aborted || (receiver.readingBody && FAborted)) {
      FSuccess = false;
      FLastError = "stopped";
      return;
    }
    if (receiver.fileOpened) file->Flush();
    if (result.outcome == platform::HttpOutcome::Failed) {
      // A connection that broke, stalled or was redirected where it may not go.
      FSuccess = false;
      FLastError = result.error;
    } else if (!receiver.failure.empty()) {
      FSuccess = false;
      FLastError = receiver.failure;
    } else if (receiver.overlong) {
      FSuccess = false;
      FLastError = "more data than announced";
    } else if (receiver.readingBody) {
      FSuccess = file ? FBytesReceived == FContentLength : FBytesReceived != 0;
      if (!FSuccess)
        FLastError = "received " + std::to_string(FBytesReceived) + " of " +
                     (file ? std::to_string(FContentLength) : std::string("at least 1")) + " bytes";
    }
  } catch (const std::exception& error) {
    // A bad Content-Length, a file that cannot be created or written, a handler that threw:
    // the transfer ends as failed, without an event, and the exception goes no further.
    FSuccess = false;
    FLastError = error.what();
    return;
  } catch (...) {
    FSuccess = false;
    FLastError = "an unknown exception";
    return;
  }

  if (!FSuccess) {
    DoDownloadError();
  } else if (file == nullptr) {
    FLines = webupdate::SplitLines(receiver.text);
  }
}
