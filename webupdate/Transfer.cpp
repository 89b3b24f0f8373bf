// One HTTP GET, into memory (the info page) or into a file (the update), with progress after
// every read, the cooperative abort and the success rules; then the component's side of it:
// its settings make the request, and the result becomes its fields and events.

#include "webupdate/Transfer.h"

#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/FileWriter.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"
#include "platform/WholeNumber.h"
#include "webupdate/InfoPage.h"
#include "webupdate/WebUpdate.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace webupdate {

UrlPieces SplitURL(std::string_view url) {
  const auto scheme = platform::WebScheme(url);
  if (scheme) url.remove_prefix(platform::WebSchemeLength(*scheme));
  const bool https = scheme == platform::HttpScheme::Https;
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return {https, "", std::string(url)};
  return {https, std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

namespace {

// Receives one response, step by step: the abort checkpoints, the status and Content-Length, and
// every read with its progress report and message serving. Everything it finds goes into its
// result.
class Receiver : public platform::HttpReceiver {
 public:
  Receiver(const TransferOptions& options, TransferHost& host)
      : host_(host), contentLengthRequired_(options.contentLengthRequired), file_(options.file) {
    result.contentLength = options.lastContentLength;
    result.bytesReceived = options.lastBytesReceived;
  }

  TransferResult result;
  bool aborted = false;      // a checkpoint saw the stop request
  bool overlong = false;     // more arrived than the target may take
  bool readingBody = false;  // the body loop was reached
  bool fileOpened = false;
  std::string refusal;  // why the response was refused before its body

  bool OnResponse(int status, const std::optional<std::string>& contentLength) override {
    if (host_.StopRequested()) return Abort();  // checkpoint 1: after the request was sent
    result.success = contentLength.has_value();
    if (host_.StopRequested()) return Abort();  // checkpoint 2: after the header query
    // An error page is not the page or the file that was asked for.
    if (status != 0 && (status < 200 || status > 299)) {
      result.success = false;
      // Only a proxy answers 407: the publisher's server is not the one to look at.
      refusal = status == 407 ? "the proxy answered with HTTP status 407: it asks for "
                                "credentials (http_proxy=http://USER:PASSWORD@HOST:PORT)"
                              : "the server answered with HTTP status " + std::to_string(status);
      return false;
    }
    if (!contentLength && contentLengthRequired_) {  // nothing is read or created
      refusal = status == 0 ? "no response" : "the response has no Content-Length";
      return false;
    }

    if (contentLength) {
      const auto value =
          platform::ParseInt32(*contentLength, platform::LeadingBlanks::SpacesAndTabs);
      if (!value)
        throw std::invalid_argument("Content-Length is not an integer: " + *contentLength);
      result.contentLength = *value;
    }
    result.bytesReceived = 0;
    if (file_) {
      refusal = file_->Open(result.contentLength);
      if (!refusal.empty()) {
        result.success = false;
        return false;
      }
      fileOpened = true;
    }
    readingBody = true;
    return true;
  }

  bool OnBody(std::span<const char> piece) override {
    if (host_.StopRequested()) return Abort();  // checkpoint 3: before every read
    // A page in memory has a size limit, and the 32-bit count of received bytes never overflows.
    const std::int64_t total = std::int64_t{result.bytesReceived} + std::int64_t(piece.size());
    if (total > std::numeric_limits<std::int32_t>::max() || (!file_ && total > kMaxPageBytes))
      return Overlong();
    if (file_)
      file_->Write(piece);
    else
      result.text.append(piece.data(), piece.size());
    result.bytesReceived = static_cast<std::int32_t>(total);
    host_.Progress(result);
    // Pending messages are served after a read once 2 ms have passed since they last were: the
    // host stays as responsive as a screen can show, and a fast download does not pay one
    // poll of the loop for every 1025 bytes.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastServed_ >= kServeInterval) {
      host_.ServeMessages();
      lastServed_ = now;
    }
    if (file_) {
      // A file longer than announced has failed already; a server that never stops must not
      // fill the disk. What arrived stays in the file.
      if (result.bytesReceived > result.contentLength) return Overlong();
      // The whole file is here: a server or proxy that keeps the connection open afterwards
      // must not hold the transfer until the stall time-out.
      if (result.bytesReceived == result.contentLength) return false;
    }
    return true;
  }

 private:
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

  TransferHost& host_;
  bool contentLengthRequired_;
  FileTarget* file_;
  std::chrono::steady_clock::time_point lastServed_{};
};

// Ends the result as failed for the reason given.
void Fail(TransferResult& result, std::string reason, bool silent = false) {
  result.success = false;
  result.silent = silent;
  result.failure = std::move(reason);
}

}  // namespace

TransferResult Transfer(const platform::HttpRequest& request, const TransferOptions& options,
                        TransferHost& host) {
  Receiver receiver(options, host);
  TransferResult& result = receiver.result;
  try {
    const platform::HttpResult http = platform::HttpGet(request, receiver);
    // Checkpoint 3 once more: a stop requested during the last read's report counts too.
    if (receiver.aborted || (receiver.readingBody && host.StopRequested())) {
      Fail(result, "stopped", /*silent=*/true);
    } else {
      if (receiver.fileOpened) options.file->Flush();
      if (http.outcome == platform::HttpOutcome::Failed) {
        // A connection that broke, stalled or was redirected where it may not go.
        Fail(result, http.error);
      } else if (!receiver.refusal.empty()) {
        Fail(result, receiver.refusal);
      } else if (receiver.overlong) {
        Fail(result, "more data than announced");
      } else if (receiver.readingBody) {
        const bool complete =
            options.file ? result.bytesReceived == result.contentLength : result.bytesReceived != 0;
        if (complete) {
          result.success = true;
        } else {
          Fail(result, "received " + std::to_string(result.bytesReceived) + " of " +
                           (options.file ? std::to_string(result.contentLength) : "at least 1") +
                           " bytes");
        }
      }
    }
  } catch (const std::exception& error) {
    // A bad Content-Length, a file that cannot be created or written, a handler that threw:
    // the transfer ends as failed, and the exception goes no further.
    Fail(result, error.what(), /*silent=*/true);
  } catch (...) {
    Fail(result, "an unknown exception", /*silent=*/true);
  }
  return std::move(result);
}

}  // namespace webupdate

namespace {

// A local file named by the host: created (or emptied) when the response arrives; the platform's
// writer never follows a link there and leaves no execute bit.
class LocalFile : public webupdate::FileTarget {
 public:
  explicit LocalFile(std::string path) : path_(std::move(path)) {}

  std::string Open(std::int32_t) override {
    file_.emplace(path_);
    return {};
  }

  void Write(std::span<const char> bytes) override {
    Writing([&] { file_->Write(bytes); });
  }

  void Flush() override {
    if (file_) Writing([&] { file_->Flush(); });
  }

 private:
  // A failed write is the transfer's error, in the transfer's words.
  template <typename Step>
  static void Writing(Step step) {
    try {
      step();
    } catch (const std::system_error& error) {
      throw std::runtime_error("cannot write the update file: " + error.code().message());
    }
  }

  std::string path_;
  // Whatever arrived stays in the file, also after a stop or a failure: the writer's destructor
  // writes it.
  std::optional<platform::FileWriter> file_;
};

}  // namespace

void TWebUpdate::SplitURL(const std::string& URL, std::string& Host, std::string& ObjectPath) {
  auto pieces = webupdate::SplitURL(URL);
  Host = std::move(pieces.host);
  ObjectPath = std::move(pieces.objectPath);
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
  // The pages of a check must arrive whole in time, together (GetInfo sets the deadline of the
  // chain); a file must keep a minimum rate, and its signed size at that rate bounds it whole.
  if (file == nullptr) {
    request.deadlineSeconds = FPageDeadline;
    if (FPagesDeadline) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(*FPagesDeadline -
                                                                std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        FSuccess = false;
        FLastError =
            "the info pages were not complete within " + std::to_string(FPageDeadline) + " s";
        DoDownloadError();
        return;
      }
      request.deadlineSeconds = std::min<long>(FPageDeadline, static_cast<long>(left.count()));
    }
  }
  if (file != nullptr) {
    request.minimumRate = FMinimumRate;
    request.rateWindowSeconds = FRateWindow;
    if (FMinimumRate > 0 && FSizeBound > 0)
      request.deadlineSeconds = FConnectTimeout + (FSizeBound + FMinimumRate - 1) / FMinimumRate;
  }

  // The component's side of the transfer: its stop flag, its progress event, its loop. A class
  // of this member function, so it reaches what the member function reaches.
  class Host final : public webupdate::TransferHost {
   public:
    explicit Host(TWebUpdate& owner) : owner_(owner) {}
    bool StopRequested() override { return owner_.FAborted; }
    void Progress(const webupdate::TransferResult& sofar) override {
      // The host's handlers see the transfer as it stands.
      owner_.FSuccess = sofar.success;
      owner_.FContentLength = sofar.contentLength;
      owner_.FBytesReceived = sofar.bytesReceived;
      owner_.DoDownload();
    }
    void ServeMessages() override { owner_.FApplication->ProcessMessages(); }

   private:
    TWebUpdate& owner_;
  } host(*this);

  const webupdate::TransferOptions options{.contentLengthRequired = ContentLengthRequired,
                                           .file = file,
                                           .lastContentLength = FContentLength,
                                           .lastBytesReceived = FBytesReceived};
  webupdate::TransferResult result = webupdate::Transfer(request, options, host);
  FSuccess = result.success;
  FContentLength = result.contentLength;
  FBytesReceived = result.bytesReceived;
  FLastError = std::move(result.failure);
  if (FSuccess) {
    if (file == nullptr) FLines = webupdate::SplitLines(result.text);
  } else if (!result.silent) {
    DoDownloadError();
  }
}
