// The check: fetch the info page, compare versions, ask the host, download, verify and start.

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"
#include "webupdate/Transfer.h"
#include "webupdate/VersionCompare.h"
#include "webupdate/WebUpdate.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace {

// Clears the busy flag however the check ends, a handler's exception included, so that a
// component whose host recovered from such an exception can check again.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
};

// The folder part of a path, ending with "/"; "./" for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Drops the check's download however the check ends: one that was not started lives only as
// long as its check.
class StagedScope {
 public:
  explicit StagedScope(std::unique_ptr<platform::StagedFile>& staged) : staged_(staged) {
    staged_.reset();
  }
  ~StagedScope() { staged_.reset(); }
  StagedScope(const StagedScope&) = delete;
  StagedScope& operator=(const StagedScope&) = delete;

 private:
  std::unique_ptr<platform::StagedFile>& staged_;
};

// The update's download goes into a private staged file beside its destination, and only when
// the response announces exactly the size that the signed release page states. The staged file
// goes into the slot the component gives, as soon as it is made.
class StagedTarget : public webupdate::FileTarget {
 public:
  StagedTarget(std::unique_ptr<platform::StagedFile>& staged, std::int32_t signedSize,
               std::string destination)
      : staged_(staged), signedSize_(signedSize), destination_(std::move(destination)) {}

  std::string Open(std::int32_t contentLength) override {
    if (contentLength != signedSize_)
      return "the server announced " + std::to_string(contentLength) + " bytes, the release page " +
             std::to_string(signedSize_);
    staged_ = std::make_unique<platform::StagedFile>(FolderOf(destination_),
                                                     platform::LastPathComponent(destination_));
    staged_->SetHashedLength(static_cast<std::uint64_t>(contentLength) -
                             platform::kSignatureBlockSize);
    return {};
  }
  void Write(std::span<const char> bytes) override { staged_->Write(bytes); }
  void Flush() override { staged_->Flush(); }

 private:
  std::unique_ptr<platform::StagedFile>& staged_;
  std::int32_t signedSize_;
  std::string destination_;
};

}  // namespace

bool TWebUpdate::CheckForUpdate() {
  if (FBusy) return false;  // a nested call from a handler changes nothing
  const BusyScope busy(FBusy);
  const StagedScope staged(FStaged);

  FInfoRedirection.clear();  // the chain starts at ProductInfo.URL
  DoBeforeGetInfo();
  GetInfo();
  DoAfterGetInfo();  // whatever the fetch's outcome

  if (FInfoProductName.empty() || FInfoVersion.empty()) {
    // A failed fetch has given its own reason.
    if (FSuccess) FLastError = "the info page names no product or no version";
    DoDownloadError();
    FSuccess = false;
  }
  if (!FSuccess) return false;
  if (!IsNewerVersion()) return false;  // OnNoUpdateFound has been raised
  // Nothing goes further on the word of the network alone: the page's release statement must be
  // the publisher's.
  if (!VerifyReleasePage()) {
    DoDownloadError();
    FSuccess = false;
    return false;
  }

  bool CanUpdate = true;
  if (FOnUpdateAvailable)
    FOnUpdateAvailable(this, FProductInfo->Version(), FInfoVersion, CanUpdate);
  if (!CanUpdate) return false;

  if (!ShowInfo()) return false;

  DownloadUpdate();
  if (!FSuccess) return false;

  // The application ends only when the update really started: after a refused or failed start
  // the host goes on as if no update had come.
  if (FOptions.Contains(uoRunUpdate) && StartUpdate() && FOptions.Contains(uoTerminate))
    FApplication->Terminate();
  return true;
}

// Compares by the product's own rule; raises OnNoUpdateFound when the offer is not newer.
bool TWebUpdate::IsNewerVersion() {
  const std::string& installed = FProductInfo->Version();
  bool newer = false;
  switch (FProductInfo->VersionFormat()) {
    case vfStandard:
      newer = webupdate::IsNewerStandard(installed, FInfoVersion);
      break;
    case vfString:
      newer = webupdate::IsNewerString(installed, FInfoVersion);
      break;
    case vfNumber:
      newer = webupdate::IsNewerNumber(installed, FInfoVersion);
      break;
  }
  if (!newer) DoNoUpdateFound();
  return newer;
}

bool TWebUpdate::VerifyReleasePage() {
  // ---- Security-critical: the release statement decides what may be downloaded. ----
  const webupdate::ReleaseStatement statement{
      FInfoProductName, FInfoVersion, FInfoPlatform,      FInfoClientFileName, FInfoSize,
      FInfoSHA512,      FInfoExpires, FInfoRunParameters, FInfoRolloutStart,   FInfoRolloutHours};
  const auto signature = webupdate::FromHex<64>(FInfoSignature);
  const std::string message = webupdate::CanonicalMessage(statement);
  const bool signedByTrusted =
      signature && platform::TrustedSigner(FTrustedKeys, message, *signature).has_value();
  const auto size = webupdate::ParseSize(FInfoSize);
  const auto sha512 = webupdate::FromHex<64>(FInfoSHA512);
  const auto expires = webupdate::ParseUtcTime(FInfoExpires);
  const auto now = webupdate::UtcNow();
  std::string rolloutError;
  const auto rollout = webupdate::ParseRollout(statement, rolloutError);
  const std::string fileName(platform::LastPathComponent(FInfoClientFileName));

  if (!signedByTrusted) {
    FLastError = FInfoSignature.empty() ? "the release page is not signed"
                                        : "the release page is not signed by a trusted publisher";
  } else if (webupdate::HasUnsignedValuesForV1(statement)) {
    FLastError =
        "the release page names no platform, and its old signed format leaves its run "
        "parameters or rollout unsigned";
  } else if (!size || !sha512) {
    FLastError = "the release page's size or hash is malformed";
  } else if (!FRequiredProduct.empty() && FInfoProductName != FRequiredProduct) {
    FLastError =
        "the release page is for \"" + FInfoProductName + "\", not \"" + FRequiredProduct + "\"";
  } else if (!FRequiredPlatform.empty() && FInfoPlatform != FRequiredPlatform) {
    FLastError =
        FInfoPlatform.empty()
            ? "the release page names no platform; this program is for " + FRequiredPlatform
            : "the release page is for the platform " + FInfoPlatform + ", this program is for " +
                  FRequiredPlatform;
  } else if (!webupdate::IsNewerStandard(FProductInfo->Version(), FInfoVersion)) {
    // Whatever rule the host compares by, a signed old release is never installed again.
    FLastError = "the release page offers " + FInfoVersion + ", not newer than " +
                 FProductInfo->Version() + " (rollback refused)";
  } else if (!FInfoExpires.empty() && !expires) {
    FLastError = "the release page's expiry is malformed";
  } else if (expires && webupdate::HasExpired(*expires, now)) {
    FLastError = "the release page expired at " + FInfoExpires +
                 ": the update server may be holding back newer releases (freeze)";
  } else if (!rolloutError.empty()) {
    FLastError = rolloutError;
  } else if (rollout && !webupdate::RolloutReaches(*rollout, FRolloutDraw, now)) {
    FLastError = "the release is rolled out in phases and has not reached this installation yet (" +
                 std::to_string(static_cast<int>(webupdate::RolloutShare(*rollout, now) * 100)) +
                 " % of installations so far)";
  } else if (FOptions.Contains(uoRunUpdate) &&
             !webupdate::IsStartableUpdateName(platform::BuildPlatform(), fileName)) {
    FLastError = "the update \"" + fileName + "\" is no program that this system starts";
  } else if (*size <= FSmallestUpdate) {
    FLastError = "update of " + std::to_string(*size) + " bytes is too small to run";
  } else if (*size <= static_cast<std::int32_t>(platform::kSignatureBlockSize)) {
    FLastError = "the file is too short to hold a signature";
  } else {
    FSignedSize = *size;
    FSignedSha512 = *sha512;
    return true;
  }
  return false;
  // ---- End of the security-critical stretch. ----
}

bool TWebUpdate::VerifyAndPlaceDownload() {
  // ---- Security-critical: only verified bytes are placed, and only they are started. ----
  if (FStaged->PayloadSha512() != FSignedSha512) {
    FLastError = "the download differs from the release page";
    return false;
  }
  const auto verified = FStaged->Verify(FTrustedKeys);
  if (verified != platform::VerifyResult::Verified) {
    FLastError = std::string("the update's signature: ") + platform::Describe(verified);
    return false;
  }
  std::string error;
  if (!FStaged->PlaceAt(FLocalFileName, error)) {
    FLastError = error;
    return false;
  }
  return true;
  // ---- End of the security-critical stretch. ----
}

// Starts the verified update from the bytes that were verified. True when it was started.
bool TWebUpdate::StartUpdate() {
  // Started as the system starts a file its user opens, with the page's signed parameters; on
  // POSIX the file itself with them as plain arguments, never through a shell.
  std::string why;
  const auto started = platform::StartUpdateFile(FStaged->Path(), FInfoRunParameters, why);
  if (!started) {
    FLastError = "the update could not be started: " + why;
    DoCannotExecute();
    return false;
  }
  // The update may still read its own file: its private folder goes once it has ended, when the
  // host's loop hears of that (a host that ends first leaves it, as the update may still run).
  std::shared_ptr<platform::StagedFile> staged(std::move(FStaged));
  std::shared_ptr<int> running = FRunningUpdates;
  ++*running;
  FApplication->WhenProcessEnds(*started, [staged, running](int) mutable {
    staged.reset();
    --*running;
  });
  return true;
}

bool TWebUpdate::ShowInfo() {
  bool Show = true;
  bool CheckForUpdate = true;
  if (FOnBeforeShowInfo) FOnBeforeShowInfo(this, Show, CheckForUpdate);
  if (!Show) return true;

  if (!FInfoForm && FInfoDialogFactory) FInfoForm = FInfoDialogFactory(*this);
  // Without a dialog to show, the user cannot confirm: the update is not downloaded.
  const std::string& url = FInfoRedirection.empty() ? FProductInfo->URL() : FInfoRedirection;
  const bool confirmed = FInfoForm && FInfoForm->Execute(url, *FInfoCaption, CheckForUpdate);

  if (FOnAfterShowInfo) FOnAfterShowInfo(this, CheckForUpdate);
  return confirmed;
}

void TWebUpdate::DownloadUpdate() {
  FLocalFileName = GetDefaultClientFileName();
  if (FOnGetClientFileName) FOnGetClientFileName(this, FLocalFileName);
  FSuccess = false;

  if (platform::FileExists(FLocalFileName)) {
    bool Overwrite = FOptions.Contains(uoOverwrite);
    if (FOnClientFileExists) FOnClientFileExists(this, FLocalFileName, Overwrite);
    if (!Overwrite) {
      FLastError = FLocalFileName + " already exists and is not replaced";
      DoDownloadError();  // the existing file stays untouched
      return;
    }
  }

  DoBeforeDownload(FLocalFileName);
  // No destination (the temporary folder is unknown, or the host refused the name): nothing is
  // fetched, and the download ends as one whose file cannot be created.
  if (FLocalFileName.empty()) {
    FLastError = "no file name for the update";
    DoAfterDownload(FLocalFileName);
    return;
  }
  StagedTarget staged(FStaged, FSignedSize, FLocalFileName);
  FSizeBound = FSignedSize;
  Transfer(FInfoDownload, FUserName, FPassword, /*ContentLengthRequired=*/true, &staged);
  FSizeBound = 0;
  if (FSuccess && !VerifyAndPlaceDownload()) {
    FSuccess = false;
    DoDownloadError();  // a download that is not the publisher's is a failed download
  }
  // Nothing of a failed, refused or stopped download stays anywhere.
  if (!FSuccess) FStaged.reset();
  DoAfterDownload(FLocalFileName);  // after a complete, failed or stopped transfer alike
}

std::string TWebUpdate::GetDefaultClientFileName() {
  // Only the name's last component counts, so the file always lands directly in the
  // temporary folder, whatever folders the info page put into the name.
  return platform::TempPath() + std::string(platform::LastPathComponent(FInfoClientFileName));
}
