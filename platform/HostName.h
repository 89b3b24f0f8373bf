#pragma once
// Which host names a connection is ever made to. The HTTP client applies it before every
// request; the publisher tool applies it to the addresses it writes, so that a page never names a
// server the launcher will not contact.

#include <algorithm>
#include <string_view>

namespace platform {

// Letters, digits, dots, hyphens and underscores only: a port (":8080"), user information
// ("user@") or a second scheme can never reach the connection.
inline bool IsValidHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

}  // namespace platform
