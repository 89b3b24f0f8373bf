#pragma once
// The settings compiled into a launcher build (CMake cache variables ORVO_INFO_PAGE_URL,
// ORVO_UPDATE_PUBLIC_KEYS, ORVO_PRODUCT_NAME, ORVO_CONNECT_TIMEOUT, ORVO_STALL_TIMEOUT,
// ORVO_PAGE_DEADLINE, ORVO_MINIMUM_RATE and ORVO_RATE_WINDOW); each launcher executable gets its
// own generated definition. The file names of the main program and of the launcher
// (ORVO_MAIN_PROGRAM_NAME, ORVO_LAUNCHER_NAME) are the whole build's, in
// webupdate/UpdateFileRules.h, since the publisher tool warns about them too.

namespace launcher {

// Where the update info page is.
const char* InfoPageURL();
// The trusted update publisher's Ed25519 public keys, PEM; empty when the build trusts none.
const char* TrustedPublisherKeysPem();
// Seconds without a connection, and without a received byte, after which a transfer fails.
long ConnectTimeoutSeconds();
long StallTimeoutSeconds();
// The product that a signed release page must name.
const char* ProductName();
// Seconds within which the info page must have arrived whole.
long PageDeadlineSeconds();
// The update's download fails below this many bytes a second, averaged over RateWindowSeconds.
long MinimumRate();
long RateWindowSeconds();

}  // namespace launcher
