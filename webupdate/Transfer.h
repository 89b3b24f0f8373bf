#pragma once
// One HTTP GET of the update component, into memory (the info page) or into a file (the update):
// the abort checkpoints, the progress after every read and the success rules. It knows nothing
// of TWebUpdate: it returns what it found, and asks its host through a small interface.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

namespace webupdate {

struct UrlPieces {
  bool https = false;      // the text began with "https://": fetched over TLS on port 443
  std::string host;        // text before the first "/" (a ":port" stays part of it)
  std::string objectPath;  // from that "/" on, query and fragment included
};

// Removes one leading "http://" or "https://" (any letter case), then splits at the first "/".
// Without a "/" the host is empty and the whole text is the path, so no connection can be made.
// Any other scheme stays in the host, which no connection accepts.
[[nodiscard]] UrlPieces SplitURL(std::string_view url);

// Where a file transfer puts the body.
class FileTarget {
 public:
  virtual ~FileTarget() = default;
  // Called once the response's length is known, before the first byte. A non-empty result
  // refuses the response: nothing is read, and the text says why.
  [[nodiscard]] virtual std::string Open(std::int32_t contentLength) = 0;
  virtual void Write(std::span<const char> bytes) = 0;
  // Whatever is buffered reaches the file; throws when it cannot.
  virtual void Flush() = 0;
};

// What a transfer has found: kept up to date while it runs (its host sees it after every read),
// final once it returns.
struct TransferResult {
  // The success rules' verdict. While the body arrives: whether the response announced a length.
  bool success = false;
  // A failure that the host does not announce as a download error: the stop it asked for, or an
  // exception inside the transfer (a bad Content-Length, a file that cannot be created or
  // written, a progress handler that threw).
  bool silent = false;
  std::int32_t contentLength = 0;  // the response's Content-Length, else the count it started from
  std::int32_t bytesReceived = 0;  // counted from 0 once the response was accepted
  std::string text;                // the body of a transfer into memory
  std::string failure;  // why it failed ("the server answered with HTTP status 404", "stopped")
};

// The side of whoever runs a transfer.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // The cooperative abort, asked at each checkpoint: after the request was sent, after the
  // header query and before every read.
  [[nodiscard]] virtual bool StopRequested() = 0;
  // After every read, with the state so far.
  virtual void Progress(const TransferResult& sofar) = 0;
  // Serves the host's pending messages; called after a read, at most every 2 ms.
  virtual void ServeMessages() = 0;
};

struct TransferOptions {
  // A response without Content-Length fails before anything is read or created.
  bool contentLengthRequired = false;
  FileTarget* file = nullptr;  // receives the body; none: the body is kept in memory
  // The counts the transfer starts from, the host's last ones: a response without Content-Length
  // keeps the last known total, and one refused before its body keeps the last count.
  std::int32_t lastContentLength = 0;
  std::int32_t lastBytesReceived = 0;
};

// Performs the GET. Never throws: whatever goes wrong inside ends the transfer as failed, and the
// result says why.
[[nodiscard]] TransferResult Transfer(const platform::HttpRequest& request,
                                      const TransferOptions& options, TransferHost& host);

}  // namespace webupdate
