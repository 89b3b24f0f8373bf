#pragma once
// Pure parts of the HTTP transfer, apart so that they can be tested and fuzzed alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webupdate {

struct UrlParts {
  bool https = false;      // the text began with "https://": fetched over TLS on port 443
  std::string host;        // text before the first "/" (a ":port" stays part of it)
  std::string objectPath;  // from that "/" on, query and fragment included
};

// Removes one leading "http://" or "https://" (any letter case), then splits at the first "/".
// Without a "/" the host is empty and the whole text is the path, so no connection can be made.
// Any other scheme stays in the host, which no connection accepts.
UrlParts SplitURL(std::string_view url);

// A Content-Length text read as a 32-bit signed integer: optional leading blanks, an optional
// sign, decimal digits, nothing else. nullopt for any other text or a value out of range.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// Where a file transfer puts the body.
class FileTarget {
 public:
  virtual ~FileTarget() = default;
  // Called once the response's length is known, before the first byte. A non-empty result
  // refuses the response: nothing is read, and the text says why.
  virtual std::string Open(std::int32_t contentLength) = 0;
  virtual void Write(std::span<const char> bytes) = 0;
  // Whatever is buffered reaches the file; throws when it cannot.
  virtual void Flush() = 0;
};

}  // namespace webupdate
