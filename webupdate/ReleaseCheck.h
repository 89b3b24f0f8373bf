#pragma once
// The judgement of an info page's signed release statement against this installation, before
// anything is downloaded: a pure function of the page's values, the installation and the time,
// so that the component and the publisher's tool judge alike.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Result.h"
#include "platform/Signature.h"
#include "webupdate/InfoPage.h"
#include "webupdate/VersionCompare.h"

namespace webupdate {

// What a page is judged against: this installation and the rules that its host keeps.
struct Installation {
  std::span<const platform::Ed25519PublicKey> trustedKeys{};
  std::string version{};  // installed
  TVersionFormat versionRule = vfStandard;
  std::string requiredProduct{};   // empty: any product
  std::string requiredPlatform{};  // empty: any platform, and an old page that names none
  // The platform whose system starts the update; empty when the update is not started.
  std::string startsOn{};
  std::int32_t smallestUpdate = 0;  // a signed update of this many bytes or fewer is refused
  double rolloutDraw = 0;           // the installation's lasting draw, 0 <= draw < 1
};

// What an accepted statement promises for the download.
struct AcceptedRelease {
  std::int32_t size = 0;
  std::array<std::uint8_t, 64> sha512{};
};

// Accepted, or the reason the page is refused.
platform::Result<AcceptedRelease> JudgeRelease(const InfoValues& page,
                                               const Installation& installation,
                                               std::chrono::sys_seconds now);

}  // namespace webupdate
