// The HTTP client's rules that every system keeps alike: where a redirection may lead, which
// proxy the environment names, and the words of a failure. The systems' clients are in
// posix/HttpClientPosix.cpp (libcurl) and win32/HttpClientWin32.cpp (WinINet).

#include "platform/HttpClient.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HostName.h"
#include "platform/Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

// A port's digits, at most 65535; nullopt for anything else.
std::optional<int> ParsePort(std::string_view digits) {
  // The length test runs before the digits are read, so a zero-padded "000080" is refused although
  // its value would fit. ParseProxyUrl, the redirection check and the prefix length of a no_proxy
  // range all read their numbers here, and each sets its own tighter limits on the result.
  const auto port = digits.size() <= 5 ? ParseDigits<std::uint16_t>(digits) : std::nullopt;
  if (!port) return std::nullopt;
  return *port;
}

// "scheme:" at the start of a URL reference: a letter, then letters, digits, "+", "-" or ".".
std::optional<std::string_view> SchemeOf(std::string_view reference) {
  // The text before the first colon counts as a scheme only if each character fits, so the
  // relative path "a/b:c" has none: its "/" fails the test below and the reference is resolved
  // against the current hop.
  const auto colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(reference[0]))
    return std::nullopt;
  const std::string_view scheme = reference.substr(0, colon);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  return scheme;
}

// Dotted decimal, four numbers of 0 to 255 without leading zeros, as inet_pton reads it.
std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const auto dot = std::min(text.find('.'), text.size());
    const std::string_view digits = text.substr(0, dot);
    const auto value = ParseDigits<std::uint8_t>(digits);
    if (!value || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    address = address << 8 | *value;
    const bool last = part == 3;
    // The last number must end the text and the first three must not. "1.2.3" fails at its third
    // number, "1.2.3.4.5" at its fourth, and so does "1.2.3.4." with its trailing dot.
    if (last != (dot == text.size())) return std::nullopt;
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return address;
}

// Whether one no_proxy entry (already without its leading dot) names `host`.
bool NoProxyEntryNames(std::string_view entry, std::string_view host) {
  if (const auto address = ParseIpv4(host)) {
    const auto slash = entry.find('/');
    // Comparing text is enough for a single address, because ParseIpv4 accepts just one spelling
    // of each.
    if (slash == std::string_view::npos) return EqualsNoCase(entry, host);
    const auto network = ParseIpv4(entry.substr(0, slash));
    const auto bits = ParsePort(entry.substr(slash + 1));
    if (!network || !bits || *bits > 32) return false;
    const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
    return (*address & mask) == (*network & mask);
  }
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  // A shorter entry must also meet a dot just before its match: "example.org" has 11 characters
  // and "updates.example.org" 19, so host[7] is looked at and is the dot. In "badexample.org"
  // host[2] is "d", and the entry does not apply.
  if (entry.size() == host.size()) return EqualsNoCase(entry, host);
  // A domain covers the names in it: "example.org" covers "updates.example.org".
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         EqualsNoCase(entry, host.substr(host.size() - entry.size()));
}

// The first name with a non-empty value wins. An empty variable counts as unset, so an empty
// `https_proxy` still lets `HTTPS_PROXY` and then `all_proxy` apply.
std::string Environment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

// No port is written, because a target stands for its scheme's own port. The path must bring its
// leading "/".
std::string HttpUrl(const HttpTarget& target) {
  return (target.scheme == HttpScheme::Https ? "https://" : "http://") + target.host + target.path;
}

std::string EncodeHttpPath(std::string_view path) {
  return PercentEncode(path);
}

std::optional<HttpScheme> WebScheme(std::string_view url) {
  if (StartsWithNoCase(url, "http://")) return HttpScheme::Http;
  if (StartsWithNoCase(url, "https://")) return HttpScheme::Https;
  return std::nullopt;
}

std::size_t WebSchemeLength(HttpScheme scheme) {
  return scheme == HttpScheme::Https ? 8 : 7;
}

// The result is a view into the caller's text and lives no longer than that text. A value of
// nothing but blanks gives an empty view.
std::string_view TrimHttpValue(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(" \t\r\n");
  return value.substr(first, last - first + 1);
}

std::optional<HttpTarget> AllowedRedirection(const HttpTarget& current, std::string_view location,
                                             std::string& resolved) {
  // Set before the first check, so that a refusal at any point below has something to report; it
  // is replaced once a full URL can be put together.
  resolved = std::string(location);
  // A URL carries no blanks or control bytes; curl refuses them as well.
  if (location.empty() || std::any_of(location.begin(), location.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      }))
    return std::nullopt;
  // The fragment is the client's own; it never goes to the server.
  location = location.substr(0, location.find('#'));

  // Scheme and host start as the current hop's, so "//other/x" keeps the scheme and "/x" keeps
  // both.
  HttpTarget next{current.scheme, current.host, {}};
  std::optional<int> port;
  std::string_view rest = location;
  const auto scheme = SchemeOf(rest);
  if (scheme) {
    if (EqualsNoCase(*scheme, "https")) {
      next.scheme = HttpScheme::Https;
    } else if (EqualsNoCase(*scheme, "http")) {
      next.scheme = HttpScheme::Http;
    } else {
      return std::nullopt;
    }
    rest.remove_prefix(scheme->size() + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // "http:/x" names no host
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    next.path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    resolved = std::string(next.scheme == HttpScheme::Https ? "https://" : "http://") +
               std::string(authority) + next.path;
    // User information never reaches the connection.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    const auto colon = authority.find(':');
    next.host = std::string(authority.substr(0, colon));
    // A colon with nothing after it, as in "host:", leaves `port` unset and so means the scheme's
    // own port.
    if (colon != std::string_view::npos && colon + 1 < authority.size()) {
      port = ParsePort(authority.substr(colon + 1));
      if (!port) return std::nullopt;
    }
  } else {
    // The current query plays no part in resolving. From "/a/b?x=1", the location "c" leads to
    // "/a/c", "?y" to "/a/b?y" and "/z" to "/z".
    const std::string_view base = std::string_view(current.path).substr(0, current.path.find('?'));
    if (rest.starts_with('/')) {
      next.path = rest;
    } else if (rest.starts_with('?')) {
      next.path = std::string(base) + std::string(rest);
    } else {
      const auto slash = base.rfind('/');
      next.path = std::string(slash == std::string_view::npos ? "/" : base.substr(0, slash + 1)) +
                  std::string(rest);
    }
    resolved = HttpUrl(next);
  }

  const int schemePort = next.scheme == HttpScheme::Https ? 443 : 80;
  // Down from TLS to plain http would hand the rest of the transfer to anyone on the path.
  const bool keepsTls = current.scheme == HttpScheme::Http || next.scheme == HttpScheme::Https;
  if (!keepsTls || port.value_or(schemePort) != schemePort || !IsValidHostName(next.host))
    return std::nullopt;
  return next;
}

HttpProxyChoice ProxyFromEnvironment(HttpScheme scheme, std::string_view host) {
  // curl reads no HTTP_PROXY in capitals: a CGI program gets that one from a request header.
  std::string proxy = scheme == HttpScheme::Https ? Environment({"https_proxy", "HTTPS_PROXY"})
                                                  : Environment({"http_proxy"});
  if (proxy.empty()) proxy = Environment({"all_proxy", "ALL_PROXY"});
  // Asked before the empty proxy is looked at: a host that no_proxy names goes directly even when
  // no proxy variable is set, rather than by the system's settings.
  if (NoProxyNames(Environment({"no_proxy", "NO_PROXY"}), host))
    return {HttpProxyChoice::Route::Direct, {}};
  if (proxy.empty()) return {HttpProxyChoice::Route::System, {}};
  return {HttpProxyChoice::Route::Proxy, proxy};
}

bool NoProxyNames(std::string_view noProxy, std::string_view host) {
  // "example.org." and "example.org" name the same host. NoProxyEntryNames drops the entry's final
  // dot likewise, so either side may carry one.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  while (!noProxy.empty()) {
    const auto start = noProxy.find_first_not_of(", \t");
    if (start == std::string_view::npos) break;
    noProxy.remove_prefix(start);
    const auto end = std::min(noProxy.find_first_of(", \t"), noProxy.size());
    std::string_view entry = noProxy.substr(0, end);
    noProxy.remove_prefix(end);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (NoProxyEntryNames(entry, host)) return true;
  }
  return false;
}

std::optional<HttpProxyServer> ParseProxyUrl(std::string_view url) {
  url = TrimHttpValue(url);
  if (const auto separator = url.find("://"); separator != std::string_view::npos) {
    if (!EqualsNoCase(url.substr(0, separator), "http")) return std::nullopt;
    url.remove_prefix(separator + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  HttpProxyServer server;
  // The last "@" divides, so "u:p@q@host" gives the password "p@q". User and password are split at
  // the first colon before decoding, which lets an encoded colon stay within the user name.
  if (const auto at = url.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = url.substr(0, at);
    const auto colon = user.find(':');
    server.userName = PercentDecode(user.substr(0, colon));
    if (colon != std::string_view::npos) server.password = PercentDecode(user.substr(colon + 1));
    url.remove_prefix(at + 1);
  }
  std::size_t hostEnd = url.find(':');
  // The colons within an IPv6 address are no port separator, so the search restarts after the
  // bracket: in "[::1]:3128" hostEnd becomes 5. Only a port may follow the bracket.
  if (url.starts_with('[')) {
    const auto bracket = url.find(']');
    if (bracket == std::string_view::npos) return std::nullopt;
    hostEnd = bracket + 1 < url.size() ? bracket + 1 : std::string_view::npos;
    if (hostEnd != std::string_view::npos && url[hostEnd] != ':') return std::nullopt;
  }
  server.host = std::string(url.substr(0, hostEnd));
  if (hostEnd != std::string_view::npos && hostEnd + 1 < url.size()) {
    const auto port = ParsePort(url.substr(hostEnd + 1));
    if (!port || *port == 0) return std::nullopt;
    server.port = *port;
  }
  // IsValidHostName knows no brackets or colons, so a bracketed address passes without it. "[]" is
  // too short for that and is refused.
  const bool bracketed = server.host.size() > 2 && server.host.front() == '[';
  if (!bracketed && !IsValidHostName(server.host)) return std::nullopt;
  return server;
}

std::string StallMessage(const HttpRequest& request) {
  return "no byte for " + std::to_string(request.stallTimeoutSeconds) + " s";
}

// The first sample, at zero bytes, marks the start for TooSlow and keeps samples_ from ever being
// empty, which Add and TooSlow rely on when they read its ends.
RateWindow::RateWindow(Clock::time_point start, std::chrono::seconds window) : window_(window) {
  samples_.push_back({start, 0});
}

// Each byte counts in total_ at once, while the 250 ms spacing keeps the queue short: about 240
// samples for a 60 s window.
void RateWindow::Add(Clock::time_point now, std::uint64_t bytes) {
  total_ += bytes;
  if (now - samples_.back().time >= std::chrono::milliseconds(250))
    samples_.push_back({now, total_});
}

bool RateWindow::TooSlow(Clock::time_point now, long rate) {
  const auto windowStart = now - window_;
  if (samples_.front().time > windowStart) return false;
  // Drops samples until the front is the newest one at or before the window's start. That one must
  // stay: it is the base of the subtraction, and without it the next call would take the window as
  // not yet full.
  while (samples_.size() > 1 && samples_[1].time <= windowStart)
    samples_.pop_front();
  // With a rate of 1000 and a 60 s window, 59999 bytes are too slow and 60000 are not. A rate of 0
  // never fails, as no unsigned count is below 0.
  return total_ - samples_.front().total <
         static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(window_.count());
}

void ReadPace::Asked(std::size_t available, Clock::duration took) {
  if (available >= kSmallest && took <= kAtOnce) asking_ = false;
}

// A time between kAtOnce and kWaited changes nothing, which keeps the size from swinging on small
// delays; neither does a quick read that came back short.
void ReadPace::Read(std::size_t read, std::size_t wanted, Clock::duration took) {
  if (read == wanted && took <= kAtOnce) {
    size_ = std::min(size_ * 2, kLargest);
  } else if (took >= kWaited) {
    // Tested before halving, so arriving at 8 KiB does not yet turn asking on. From 64 KiB, three
    // slow reads lead to 32, 16 and 8 KiB, and a fourth starts the asking.
    if (size_ == kSmallest) asking_ = true;
    size_ = std::max(size_ / 2, kSmallest);
  }
}

std::string DeadlineMessage(const HttpRequest& request) {
  return "not complete within " + std::to_string(request.deadlineSeconds) + " s";
}

std::string MinimumRateMessage(const HttpRequest& request) {
  return "slower than " + std::to_string(request.minimumRate) + " bytes a second for " +
         std::to_string(request.rateWindowSeconds) + " s";
}

// Expects the `resolved` that AllowedRedirection filled in when it returned nullopt.
std::string RefusedRedirectionMessage(std::string_view resolved) {
  return "refused a redirection to " + std::string(resolved);
}

}  // namespace platform
