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

// Whether a path's last component can name a file: not empty (a path ending in a separator), and
// neither "." nor "..".
bool IsFileName(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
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

  FInfo.redirection.clear();  // the chain starts at ProductInfo.URL
  DoBeforeGetInfo();
  GetInfo();
  DoAfterGetInfo();  // whatever the fetch's outcome

  if (FInfo.productName.empty() || FInfo.version.empty()) {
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
    FOnUpdateAvailable(this, FProductInfo->Version(), FInfo.version, CanUpdate);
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
  const bool newer =
      webupdate::IsNewer(FProductInfo->VersionFormat(), FProductInfo->Version(), FInfo.version);
  if (!newer) DoNoUpdateFound();
  return newer;
}

webupdate::Installation TWebUpdate::ThisInstallation() const {
  return {.trustedKeys = FTrustedKeys,
          .version = FProductInfo->Version(),
          .versionRule = FProductInfo->VersionFormat(),
          .requiredProduct = FRequiredProduct,
          .requiredPlatform = FRequiredPlatform,
          .startsOn = FOptions.Contains(uoRunUpdate) ? platform::BuildPlatform() : std::string(),
          .smallestUpdate = FSmallestUpdate,
          .rolloutDraw = FRolloutDraw};
}

bool TWebUpdate::VerifyReleasePage() {
  auto accepted = webupdate::JudgeRelease(FInfo, ThisInstallation(), webupdate::UtcNow());
  if (!accepted) {
    FLastError = accepted.Reason();
    return false;
  }
  FSigned = *accepted;
  return true;
}

bool TWebUpdate::VerifyAndPlaceDownload() {
  // ---- Security-critical: only verified bytes are placed, and only they are started. ----
  if (FStaged->PayloadSha512() != FSigned.sha512) {
    FLastError = "the download differs from the release page";
    return false;
  }
  const auto verified = FStaged->Verify(FTrustedKeys);
  if (verified != platform::VerifyResult::Verified) {
    FLastError = std::string("the update's signature: ") + platform::Describe(verified);
    return false;
  }
  if (const auto placed = FStaged->PlaceAt(FLocalFileName); !placed) {
    FLastError = placed.Reason();
    return false;
  }
  return true;
  // ---- End of the security-critical stretch. ----
}

// Starts the verified update from the bytes that were verified. True when it was started.
bool TWebUpdate::StartUpdate() {
  // Started as the system starts a file its user opens, with the page's signed parameters; on
  // POSIX the file itself with them as plain arguments, never through a shell.
  auto started = platform::StartUpdateFile(FStaged->Path(), FInfo.runParameters);
  if (!started) {
    FLastError = "the update could not be started: " + started.Reason();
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
  // Without a dialog to show, the user cannot confirm: the update is not downloaded. The dialog
  // shows the page whose tags the check follows, the last of a chain of redirections.
  const bool confirmed =
      FInfoForm && FInfoForm->Execute(FInfoPageURL, *FInfoCaption, CheckForUpdate);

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
  // No destination (the temporary folder is unknown, the host refused the name, or the name is a
  // folder's): nothing is fetched, and the download ends as one whose file cannot be created.
  if (!IsFileName(platform::LastPathComponent(FLocalFileName))) {
    FLastError = "no file name for the update";
    DoAfterDownload(FLocalFileName);
    return;
  }
  StagedTarget staged(FStaged, FSigned.size, FLocalFileName);
  FSizeBound = FSigned.size;
  Transfer(FInfo.download, FUserName, FPassword, /*ContentLengthRequired=*/true, &staged);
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
  return platform::TempPath() + std::string(platform::LastPathComponent(FInfo.clientFileName));
}
