/*
 * Judges a page in a row of checks; the first that fails returns its reason, so their order
 * decides which reason a host sees. The signature comes first, over a message rebuilt from the
 * page's own strings. Once it and the check for unsigned values have passed, the page values used
 * further down are covered by the signature. Nothing is fetched or stored here: the caller passes
 * the time in and keeps the accepted size and hash for the download.
 */
#include "webupdate/ReleaseCheck.h"

#include "platform/Files.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace webupdate {

platform::Result<AcceptedRelease> JudgeRelease(const InfoValues& page,
                                               const Installation& installation,
                                               std::chrono::sys_seconds now) {
  // ---- Security-critical: the release statement decides what may be downloaded. ----
  using platform::Failure;
  const ReleaseStatement statement = StatementOf(page);
  const auto signature = FromHex<64>(page.signature);
  // The && guards the dereference: text that is not 128 lower-case hex digits gives no signature,
  // and the key check is not reached.
  const bool signedByTrusted =
      signature &&
      platform::TrustedSigner(installation.trustedKeys, CanonicalMessage(statement), *signature);
  if (!signedByTrusted)
    return Failure{page.signature.empty()
                       ? "the release page is not signed"
                       : "the release page is not signed by a trusted publisher"};
  if (HasUnsignedValuesForV1(statement))
    return Failure{
        "the release page names no platform, and its old signed format leaves its run "
        "parameters or rollout unsigned"};

  const auto size = ParseSize(page.size);
  const auto sha512 = FromHex<64>(page.sha512);
  if (!size || !sha512) return Failure{"the release page's size or hash is malformed"};
  if (!installation.requiredProduct.empty() && page.productName != installation.requiredProduct)
    return Failure{"the release page is for \"" + page.productName + "\", not \"" +
                   installation.requiredProduct + "\""};
  if (!installation.requiredPlatform.empty() && page.platform != installation.requiredPlatform)
    return Failure{page.platform.empty()
                       ? "the release page names no platform; this program is for " +
                             installation.requiredPlatform
                       : "the release page is for the platform " + page.platform +
                             ", this program is for " + installation.requiredPlatform};
  // By the host's own rule, as the offer itself was compared: a signed old release is never
  // installed again.
  if (!IsNewer(installation.versionRule, installation.version, page.version))
    return Failure{"the release page offers " + page.version + ", not newer than " +
                   installation.version + " (rollback refused)"};

  // ParseUtcTime gives nothing for empty text as for malformed text, so the next test tells them
  // apart: an empty expiry sets no limit, a malformed one refuses the page.
  const auto expires = ParseUtcTime(page.expires);
  if (!page.expires.empty() && !expires) return Failure{"the release page's expiry is malformed"};
  if (expires && HasExpired(*expires, now))
    return Failure{"the release page expired at " + page.expires +
                   ": the update server may be holding back newer releases (freeze)"};
  // Two layers: a failure means a malformed rollout, while a success holding an empty optional
  // means that none was stated, and the draw is then not looked at.
  const auto stated = ParseRollout(statement);
  if (!stated) return Failure{stated.Reason()};
  const std::optional<Rollout>& rollout = *stated;
  if (rollout && !RolloutReaches(*rollout, installation.rolloutDraw, now))
    return Failure{
        "the release is rolled out in phases and has not reached this installation yet (" +
        std::to_string(static_cast<int>(RolloutShare(*rollout, now) * 100)) +
        " % of installations so far)"};

  const std::string fileName(platform::LastPathComponent(page.clientFileName));
  if (!installation.startsOn.empty() && !IsStartableUpdateName(installation.startsOn, fileName))
    return Failure{"the update \"" + fileName + "\" is no program that this system starts"};
  if (*size <= installation.smallestUpdate)
    return Failure{"update of " + std::to_string(*size) + " bytes is too small to run"};
  // StagedTarget::Open subtracts the block size from this size as an unsigned number, so a smaller
  // size would wrap round. An equal one would leave no payload: with a 112-byte block, 112 is
  // refused here and 113 passes.
  if (*size <= static_cast<std::int32_t>(platform::kSignatureBlockSize))
    return Failure{"the file is too short to hold a signature"};
  return AcceptedRelease{*size, *sha512};
  // ---- End of the security-critical stretch. ----
}

}  // namespace webupdate
