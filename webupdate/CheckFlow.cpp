// The check: fetch the info page, compare versions, ask the host, download, verify and start.

#include "platform/Files.h"
#include "platform/Process.h"
#include "webupdate/WebUpdate.h"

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

}  // namespace

bool TWebUpdate::CheckForUpdate() {
  if (FBusy) return false;  // a nested call from a handler changes nothing
  const BusyScope busy(FBusy);

  FInfoRedirection.clear();  // the chain starts at ProductInfo.URL
  DoBeforeGetInfo();
  GetInfo();
  DoAfterGetInfo();  // whatever the fetch's outcome

  if (FInfoProductName.empty() || FInfoVersion.empty()) {
    DoDownloadError();
    FSuccess = false;
  }
  if (!FSuccess) return false;
  if (!IsNewerVersion()) return false;  // OnNoUpdateFound has been raised

  bool CanUpdate = true;
  if (FOnUpdateAvailable) FOnUpdateAvailable(this, FProductInfo->Version(), FInfoVersion, CanUpdate);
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

// Starts the downloaded file, but only once it has proved to be signed by a trusted publisher.
// True when it was started.
bool TWebUpdate::StartUpdate() {
  // ---- Security-critical: nothing unsigned may run. ----
  const auto verified = platform::VerifyAndStripSignature(FLocalFileName, FTrustedKeys);
  if (verified != platform::VerifyResult::Verified) {
    FLastError = std::string("the update's signature: ") + platform::Describe(verified);
    DoCannotExecute();
    return false;
  }
  // The file itself is started, never a shell: the page's parameters are plain arguments.
  const auto started =
      platform::StartProcess(FLocalFileName, platform::SplitParameters(FInfoRunParameters));
  // ---- End of the security-critical stretch. ----
  if (!started) {
    FLastError = "the update could not be started";
    DoCannotExecute();
  }
  return started.has_value();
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
      DoDownloadError();  // the existing file stays untouched
      return;
    }
  }

  DoBeforeDownload(FLocalFileName);
  HttpTransfer(FInfoDownload, FUserName, FPassword, /*ContentLengthRequired=*/true,
               /*ToFile=*/true, FLocalFileName);
  DoAfterDownload(FLocalFileName);  // after a complete, failed or stopped transfer alike
}

std::string TWebUpdate::GetDefaultClientFileName() {
  // Only the name's last component counts, so the file always lands directly in the
  // temporary folder, whatever folders the info page put into the name.
  return platform::TempPath() + std::string(platform::LastPathComponent(FInfoClientFileName));
}
