#pragma once
// The settings compiled into a launcher build (CMake cache variables ORVO_INFO_PAGE_URL,
// ORVO_UPDATE_PUBLIC_KEYS, ORVO_CONNECT_TIMEOUT and ORVO_STALL_TIMEOUT); each launcher
// executable gets its own generated definition.

namespace launcher {

// Where the update info page is.
const char* InfoPageURL();
// The trusted update publisher's Ed25519 public keys, PEM; empty when the build trusts none.
const char* TrustedPublisherKeysPem();
// Seconds without a connection, and without a received byte, after which a transfer fails.
long ConnectTimeoutSeconds();
long StallTimeoutSeconds();

}  // namespace launcher
