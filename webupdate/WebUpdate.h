#pragma once
// TWebUpdate: asks a web server whether a newer version of a product is offered, downloads the
// update file and, when so configured, verifies and starts it. Non-visual: a host configures it
// through its properties, handles its events and calls CheckForUpdate, which runs the whole
// check synchronously on the caller's thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/Signature.h"
#include "platform/StagedFile.h"
#include "webupdate/InfoPage.h"
#include "webupdate/ReleaseCheck.h"
#include "webupdate/VersionCompare.h"

class TWebUpdate;
class TInfoCaption;
namespace webupdate {
class FileTarget;
}

// ---- Enumerations -------------------------------------------------------------------------

enum TUpdateOption : std::uint8_t {
  uoRunUpdate = 0,  // start the downloaded file
  uoTerminate = 1,  // end the application after starting it
  uoOverwrite = 2,  // an existing local file may be replaced
};

// A set of TUpdateOption in one byte; bit n stands for ordinal n.
class TUpdateOptions {
 public:
  TUpdateOptions() = default;
  TUpdateOptions(std::initializer_list<TUpdateOption> options) {
    for (const auto option : options)
      Include(option);
  }
  bool Contains(TUpdateOption option) const { return (bits_ >> option) & 1u; }
  void Include(TUpdateOption option) { bits_ = static_cast<std::uint8_t>(bits_ | (1u << option)); }
  void Exclude(TUpdateOption option) { bits_ = static_cast<std::uint8_t>(bits_ & ~(1u << option)); }
  std::uint8_t Bits() const { return bits_; }
  bool operator==(const TUpdateOptions&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

// ---- Events: callables bound to a receiver, Sender first, in-out parameters by reference ------

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TDownloadEvent =
    std::function<void(TObject* Sender, std::int32_t Total, std::int32_t Downloaded)>;
using TShowInfoEvent = std::function<void(TObject* Sender, bool& ShowInfo, bool& CheckForUpdate)>;
using TAfterShowInfoEvent = std::function<void(TObject* Sender, bool CheckForUpdate)>;
using TGetClientFileNameEvent = std::function<void(TObject* Sender, std::string& FileName)>;
using TDownloadFileEvent = std::function<void(TObject* Sender, const std::string& FileName)>;
using TClientFileExistsEvent =
    std::function<void(TObject* Sender, std::string& FileName, bool& Overwrite)>;
using TUpdateAvailableEvent = std::function<void(TObject* Sender, const std::string& ActualVersion,
                                                 const std::string& NewVersion, bool& CanUpdate)>;

// ---- Sub-objects ------------------------------------------------------------------------------

// The installed product and where to ask about it.
class TProductInfo : public TPersistent {
 public:
  TProductInfo() { SetURL(""); }

  const std::string& URL() const { return FURL; }
  // Stores the text with "http://" in front unless it already begins with "http://" or
  // "https://" (in any letter case).
  void SetURL(const std::string& value);
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& value) { FVersion = value; }
  TVersionFormat VersionFormat() const { return FVersionFormat; }
  void SetVersionFormat(TVersionFormat value) { FVersionFormat = value; }

 private:
  std::string FURL;
  std::string FVersion = "1.0";
  TVersionFormat FVersionFormat = vfStandard;
};

// The names of the tags looked for in the info page.
class TTagInfo : public TPersistent {
 public:
  const std::string& Author() const { return FAuthor; }
  void SetAuthor(const std::string& value) { FAuthor = value; }
  const std::string& Email() const { return FEmail; }
  void SetEmail(const std::string& value) { FEmail = value; }
  const std::string& ClientFileName() const { return FClientFileName; }
  void SetClientFileName(const std::string& value) { FClientFileName = value; }
  const std::string& Download() const { return FDownload; }
  void SetDownload(const std::string& value) { FDownload = value; }
  const std::string& ProductName() const { return FProductName; }
  void SetProductName(const std::string& value) { FProductName = value; }
  const std::string& Redirection() const { return FRedirection; }
  void SetRedirection(const std::string& value) { FRedirection = value; }
  const std::string& RunParameters() const { return FRunParameters; }
  void SetRunParameters(const std::string& value) { FRunParameters = value; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& value) { FVersion = value; }
  // The signed release statement (webupdate/ReleasePage.h).
  const std::string& Size() const { return FSize; }
  void SetSize(const std::string& value) { FSize = value; }
  const std::string& SHA512() const { return FSHA512; }
  void SetSHA512(const std::string& value) { FSHA512 = value; }
  const std::string& Expires() const { return FExpires; }
  void SetExpires(const std::string& value) { FExpires = value; }
  const std::string& Signature() const { return FSignature; }
  void SetSignature(const std::string& value) { FSignature = value; }
  const std::string& Platform() const { return FPlatform; }
  void SetPlatform(const std::string& value) { FPlatform = value; }
  const std::string& RolloutStart() const { return FRolloutStart; }
  void SetRolloutStart(const std::string& value) { FRolloutStart = value; }
  const std::string& RolloutHours() const { return FRolloutHours; }
  void SetRolloutHours(const std::string& value) { FRolloutHours = value; }

  // The names in the order of webupdate::TagNames.
  webupdate::TagNames Names() const;

 private:
  std::string FAuthor = "wuAuthor";
  std::string FEmail = "wuEmail";
  std::string FClientFileName = "wuClientSideName";
  std::string FDownload = "wuDownload";
  std::string FProductName = "wuProduct";
  std::string FRedirection = "wuRedirection";
  std::string FRunParameters = "wuRunParameters";
  std::string FVersion = "wuVersion";
  std::string FSize = "wuSize";
  std::string FSHA512 = "wuSHA512";
  std::string FExpires = "wuExpires";
  std::string FSignature = "wuSignature";
  std::string FPlatform = "wuPlatform";
  std::string FRolloutStart = "wuRolloutStart";
  std::string FRolloutHours = "wuRolloutHours";
};

// The texts of the update information dialog; "&" marks the keyboard accelerator.
class TInfoCaption : public TPersistent {
 public:
  // The window's title; a host may name its product there.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value) { FTitle = value; }
  const std::string& OkButton() const { return FOkButton; }
  void SetOkButton(const std::string& value) { FOkButton = value; }
  const std::string& CancelButton() const { return FCancelButton; }
  void SetCancelButton(const std::string& value) { FCancelButton = value; }
  const std::string& CheckForUpdate() const { return FCheckForUpdate; }
  void SetCheckForUpdate(const std::string& value) { FCheckForUpdate = value; }

 private:
  std::string FTitle = "WebUpdate";
  std::string FOkButton = "&OK";
  std::string FCancelButton = "&Cancel";
  std::string FCheckForUpdate = "C&heck for updates in the future";
};

// ---- The information dialog, as the component sees it ----------------------------------------

// Implemented by the dialog library; a host that never shows the dialog does not link it.
class TInfoDialog {
 public:
  virtual ~TInfoDialog() = default;
  // Shows the page at `url` modally. `checkForUpdate` is the check box's state: its start value
  // in, its final value out. True when the user confirmed with OK.
  virtual bool Execute(const std::string& url, const TInfoCaption& captions,
                       bool& checkForUpdate) = 0;
};
using TInfoDialogFactory = std::function<std::unique_ptr<TInfoDialog>(TWebUpdate& owner)>;

// ---- The component ------------------------------------------------------------------------

class TWebUpdate : public TComponent {
 public:
  explicit TWebUpdate(TComponent* AOwner);
  ~TWebUpdate() override;
  TWebUpdate(const TWebUpdate&) = delete;
  TWebUpdate& operator=(const TWebUpdate&) = delete;

  // Runs the whole check; true only when an update file was downloaded completely in this call.
  bool CheckForUpdate();
  // Asks the running transfer to stop before its next read.
  void Abort() { FAborted = true; }

  // Published properties.
  TTagInfo* TagInfo() const { return FTagInfo.get(); }
  TProductInfo* ProductInfo() const { return FProductInfo.get(); }
  TInfoCaption* InfoCaption() const { return FInfoCaption.get(); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  TUpdateOptions Options() const { return FOptions; }
  void SetOptions(TUpdateOptions value) { FOptions = value; }
  // The component's own version, "1.2". Writing it is accepted and changes nothing, so stored
  // settings that carry a value load without effect.
  std::string Version() const;
  void SetVersion(const std::string&) {}

  void SetOnBeforeDownload(TDownloadFileEvent handler) { FOnBeforeDownload = std::move(handler); }
  void SetOnAfterDownload(TDownloadFileEvent handler) { FOnAfterDownload = std::move(handler); }
  void SetOnUpdateAvailable(TUpdateAvailableEvent handler) {
    FOnUpdateAvailable = std::move(handler);
  }
  void SetOnGetClientFileName(TGetClientFileNameEvent handler) {
    FOnGetClientFileName = std::move(handler);
  }
  void SetOnClientFileExists(TClientFileExistsEvent handler) {
    FOnClientFileExists = std::move(handler);
  }
  void SetOnBeforeShowInfo(TShowInfoEvent handler) { FOnBeforeShowInfo = std::move(handler); }
  void SetOnAfterShowInfo(TAfterShowInfoEvent handler) { FOnAfterShowInfo = std::move(handler); }
  void SetOnBeforeGetInfo(TNotifyEvent handler) { FOnBeforeGetInfo = std::move(handler); }
  void SetOnCannotExecute(TNotifyEvent handler) { FOnCannotExecute = std::move(handler); }
  void SetOnAfterGetInfo(TNotifyEvent handler) { FOnAfterGetInfo = std::move(handler); }
  void SetOnNoUpdateFound(TNotifyEvent handler) { FOnNoUpdateFound = std::move(handler); }
  void SetOnDownload(TDownloadEvent handler) { FOnDownload = std::move(handler); }
  void SetOnDownloadError(TNotifyEvent handler) { FOnDownloadError = std::move(handler); }

  // Settings of this build beyond the published ones.
  // The publisher keys an update must be signed with before it is started; none trusts nothing.
  void SetTrustedKeys(std::vector<platform::Ed25519PublicKey> keys) {
    FTrustedKeys = std::move(keys);
  }
  const std::vector<platform::Ed25519PublicKey>& TrustedKeys() const { return FTrustedKeys; }
  // No connection within ConnectTimeout seconds, or no byte for StallTimeout seconds, ends a
  // transfer like a failed read.
  long ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(long seconds) { FConnectTimeout = seconds; }
  long StallTimeout() const { return FStallTimeout; }
  void SetStallTimeout(long seconds) { FStallTimeout = seconds; }
  // An info page that has not arrived whole within this many seconds fails (a server that
  // drips one byte at a time never trips the stall rule).
  long PageDeadline() const { return FPageDeadline; }
  void SetPageDeadline(long seconds) { FPageDeadline = seconds; }
  // The update file fails when its average rate over RateWindow seconds falls below
  // MinimumRate bytes a second (a server that drips data); 0 turns the floor off.
  long MinimumRate() const { return FMinimumRate; }
  void SetMinimumRate(long bytesPerSecond) { FMinimumRate = bytesPerSecond; }
  long RateWindow() const { return FRateWindow; }
  void SetRateWindow(long seconds) { FRateWindow = seconds; }
  // The product a release page must name; empty accepts any product.
  const std::string& RequiredProduct() const { return FRequiredProduct; }
  void SetRequiredProduct(const std::string& name) { FRequiredProduct = name; }
  // The platform a release page must be for ("linux-x86_64", say); empty accepts a page for any
  // platform and an old page that names none.
  const std::string& RequiredPlatform() const { return FRequiredPlatform; }
  void SetRequiredPlatform(const std::string& name) { FRequiredPlatform = name; }
  // This installation's lasting random draw, 0 <= draw < 1, against which a phased rollout is
  // judged (webupdate::RolloutReaches). A host that keeps none gets one drawn per component.
  double RolloutDraw() const { return FRolloutDraw; }
  void SetRolloutDraw(double draw) { FRolloutDraw = draw; }
  // A signed update of this many bytes or fewer is refused before it is downloaded.
  std::int32_t SmallestUpdate() const { return FSmallestUpdate; }
  void SetSmallestUpdate(std::int32_t bytes) { FSmallestUpdate = bytes; }
  // A PEM file of the certificate authorities an https server must chain to, in place of the
  // system's store; empty (the default): the system's store.
  const std::string& CertificateAuthorities() const { return FCertificateAuthorities; }
  void SetCertificateAuthorities(const std::string& path) { FCertificateAuthorities = path; }
  // How the information dialog is made when it is first needed (the dialog library sets it).
  void SetInfoDialogFactory(TInfoDialogFactory factory) { FInfoDialogFactory = std::move(factory); }
  // The application whose message loop the transfer serves and which uoTerminate ends.
  void SetApplication(platform::TApplication& application) { FApplication = &application; }

  // What the last check found, readable by the host.
  const std::string& InfoVersion() const { return FInfo.version; }
  const std::string& InfoDownload() const { return FInfo.download; }
  const std::string& InfoClientFileName() const { return FInfo.clientFileName; }
  const std::string& InfoRedirection() const { return FInfo.redirection; }
  const std::string& InfoAuthor() const { return FInfo.author; }
  const std::string& InfoEmail() const { return FInfo.email; }
  const std::string& InfoProductName() const { return FInfo.productName; }
  const std::string& InfoRunParameters() const { return FInfo.runParameters; }
  const std::string& LocalFileName() const { return FLocalFileName; }
  // The verified update of this check, in the component's private folder: the bytes that were
  // verified, to be started from here. Empty when no update was verified.
  std::string VerifiedUpdatePath() const { return FStaged ? FStaged->Path() : std::string(); }
  const std::string& InfoSize() const { return FInfo.size; }
  const std::string& InfoSHA512() const { return FInfo.sha512; }
  const std::string& InfoExpires() const { return FInfo.expires; }
  const std::string& InfoSignature() const { return FInfo.signature; }
  const std::string& InfoPlatform() const { return FInfo.platform; }
  const std::string& InfoRolloutStart() const { return FInfo.rolloutStart; }
  const std::string& InfoRolloutHours() const { return FInfo.rolloutHours; }
  const std::vector<std::string>& Lines() const { return FLines; }
  bool Success() const { return FSuccess; }
  std::int32_t ContentLength() const { return FContentLength; }
  std::int32_t BytesReceived() const { return FBytesReceived; }
  // Why the last transfer failed ("the server answered with HTTP status 404", ...); empty after
  // a success. The events stay the host's signal; this is for its log.
  const std::string& LastError() const { return FLastError; }

  // How many updates this component started are still running; their private folders go as
  // each ends. A host that ends once they have (serving its loop meanwhile) leaves nothing.
  int RunningUpdates() const { return *FRunningUpdates; }

  // The longest chain of info pages that a check follows.
  static constexpr int kMaxInfoPages = 10;

 protected:
  // Overridable operations.
  virtual void DoDownload();
  virtual void DoDownloadError();
  virtual void DoBeforeDownload(const std::string& FileName);
  virtual void DoAfterDownload(const std::string& FileName);
  virtual void DoNoUpdateFound();
  virtual void DoAfterGetInfo();
  virtual void DoBeforeGetInfo();
  virtual void DoCannotExecute();
  virtual bool ShowInfo();
  virtual std::string GetDefaultClientFileName();
  virtual void SplitURL(const std::string& URL, std::string& Host, std::string& ObjectPath);

  // Internal operations, each in the file of its concern.
  // CheckFlow.cpp
  void DownloadUpdate();
  [[nodiscard]] bool IsNewerVersion();
  [[nodiscard]] bool VerifyReleasePage();
  // The check's view of this installation, against which the release page is judged.
  webupdate::Installation ThisInstallation() const;
  [[nodiscard]] bool VerifyAndPlaceDownload();
  [[nodiscard]] bool StartUpdate();
  // Transfer.cpp: the outcome is in Success(), LastError() and the events.
  void HttpTransfer(const std::string& URL, const std::string& User, const std::string& Pass,
                    bool ContentLengthRequired, bool ToFile, const std::string& LocalFile);
  // The transfer itself; a file target receives the body when one is given.
  void Transfer(const std::string& URL, const std::string& User, const std::string& Pass,
                bool ContentLengthRequired, webupdate::FileTarget* file);
  // InfoFetch.cpp
  void GetInfo();
  void ClearInfoValues();
  void ParseInfoPage();
  void FailInfoChain();

 private:
  std::int32_t FComponentVersion = 0x0102;
  std::unique_ptr<TProductInfo> FProductInfo;
  std::unique_ptr<TTagInfo> FTagInfo;
  TUpdateOptions FOptions;
  std::unique_ptr<TInfoCaption> FInfoCaption;
  bool FBusy = false;
  std::string FLocalFileName;
  std::string FUserName;
  std::string FPassword;
  std::vector<std::string> FLines;
  TDownloadEvent FOnDownload;
  TNotifyEvent FOnDownloadError;
  TNotifyEvent FOnNoUpdateFound;
  TNotifyEvent FOnBeforeGetInfo;
  TNotifyEvent FOnAfterGetInfo;
  TNotifyEvent FOnCannotExecute;
  TShowInfoEvent FOnBeforeShowInfo;
  TAfterShowInfoEvent FOnAfterShowInfo;
  TDownloadFileEvent FOnBeforeDownload;
  TDownloadFileEvent FOnAfterDownload;
  TClientFileExistsEvent FOnClientFileExists;
  TGetClientFileNameEvent FOnGetClientFileName;
  TUpdateAvailableEvent FOnUpdateAvailable;
  bool FAborted = false;
  std::unique_ptr<TInfoDialog> FInfoForm;
  // The values of the info page whose tags count (the last of a chain of redirections).
  webupdate::InfoValues FInfo;
  // Where that page was fetched from, which the information dialog shows.
  std::string FInfoPageURL;
  bool FSuccess = false;
  std::int32_t FContentLength = 0;
  std::int32_t FBytesReceived = 0;
  std::string FLastError;

  std::vector<platform::Ed25519PublicKey> FTrustedKeys;
  long FConnectTimeout = 30;
  long FStallTimeout = 60;
  long FPageDeadline = 30;
  long FMinimumRate = 1024;
  long FRateWindow = 60;
  std::string FRequiredProduct;
  std::string FRequiredPlatform;
  double FRolloutDraw;
  std::int32_t FSmallestUpdate = 0;
  std::string FCertificateAuthorities;
  // The signed size of the update being downloaded (DownloadUpdate), which bounds its transfer's
  // time at the minimum rate; 0 for any other transfer.
  std::int32_t FSizeBound = 0;
  // When the info pages of the running check must be complete (GetInfo); none outside one.
  std::optional<std::chrono::steady_clock::time_point> FPagesDeadline;
  // What the verified release page promises for the download.
  webupdate::AcceptedRelease FSigned;
  // The download of this check, until the check ends; a started update's, until it has ended.
  std::unique_ptr<platform::StagedFile> FStaged;
  std::shared_ptr<int> FRunningUpdates = std::make_shared<int>(0);
  TInfoDialogFactory FInfoDialogFactory;
  platform::TApplication* FApplication = &platform::Application();
};
