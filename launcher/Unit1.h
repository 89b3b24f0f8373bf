#pragma once
// The launcher form: it prepares the splash, runs the update check with its handlers, waits for
// the installer, and in every case hands over to the main program and ends.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/UpdateFileRules.h"
#include "platform/Application.h"
#include "platform/Form.h"
#include "platform/Image32.h"
#include "platform/Signature.h"
#include "platform/TextRenderer.h"
#include "platform/Timer.h"
#include "webupdate/WebUpdate.h"

using launcher::kMainProgram;
using launcher::kSmallestUpdateRun;

// What a launcher build is given from outside.
struct TLauncherSettings {
  std::string appDir;        // the launcher's folder, ending with "/"
  std::string launcherName;  // the launcher's own file name in that folder
  std::string infoPageURL;   // where the update info page is
  std::vector<platform::Ed25519PublicKey> trustedKeys;  // the update publisher's keys
  long connectTimeout = 30;                             // seconds
  long stallTimeout = 60;                               // seconds
  long pageDeadline = 30;                               // seconds
  long minimumRate = 1024;                              // bytes a second, averaged over rateWindow
  long rateWindow = 60;                                 // seconds
  std::string productName;                              // the product a release page must name
  bool verbose = false;                                 // each step on standard error
  std::vector<std::string> mainArguments;               // handed on to the main program unchanged
};

inline constexpr const char* kBackgroundFile = "Icons/BG/UpdateBG.png";
inline constexpr int kOffScreenTop = -1000;
inline constexpr std::int32_t kSmallestShownTransfer = 9000;
inline constexpr std::uint8_t kNormalAlpha = 235;

// The launcher's state for one run.
struct TLauncherState {
  std::string AppDir;
  std::string StatusText;
  std::int32_t DownloadedBytes = 0;
  bool CloseDone = false;
  bool FadeDone = false;
  std::int32_t SpinnerCount = 0;
  bool AbortArmed = false;
  std::unique_ptr<TBitmap32> BackgroundCopy;  // null before creation and after release
  std::unique_ptr<TBitmap32> AlphaMask;
};

class TForm1 : public TForm {
 public:
  TForm1(TComponent* AOwner, platform::TToolkit& toolkit, platform::TApplication& application,
         TLauncherSettings settings);

  // Components.
  TWebUpdate* WebUpdate;
  TImage32* imBG;
  TTimer* Timer1;

  // Handlers.
  void FormCreate(TObject* Sender);
  void WebUpdateAfterGetInfo(TObject* Sender);
  void WebUpdateDownloadError(TObject* Sender);
  void WebUpdateBeforeShowInfo(TObject* Sender, bool& ShowInfo, bool& CheckForUpdate);
  void WebUpdateAfterDownload(TObject* Sender, const std::string& FileName);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void WebUpdateNoUpdateFound(TObject* Sender);
  void WebUpdateDownload(TObject* Sender, std::int32_t Total, std::int32_t Downloaded);
  void Timer1Timer(TObject* Sender);
  void WebUpdateGetClientFileName(TObject* Sender, std::string& FileName);
  void imBGMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                     TCustomLayer* Layer);
  void imBGMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                   TCustomLayer* Layer);

  // The splash's preparation, the first part of FormCreate: load the background from the
  // launcher's folder, keep its copy and alpha, size and place the window, push the picture.
  void PrepareSplash();

  // When the start-up failed before the check (the background could not be loaded, say): the
  // main program is started all the same and the launcher ends.
  void HandOverAfterFailedStart();

  const TLauncherState& State() const { return state_; }

 private:
  void ShowStatus(const std::string& Text);
  void FadeOut();
  void RunAndWait(const std::string& FileName);
  void StartMainProgram();
  void Log(const std::string& line) const;
  // The launcher's folder followed by the last component of the offered file name; empty when
  // that name is no file name or one of the launcher's own files.
  std::string UpdateFilePath() const;

  platform::TApplication& application_;
  TLauncherSettings settings_;
  TLauncherState state_;
  std::unique_ptr<TextRenderer> textRenderer_;  // made at the first drawing
};

// The file version of a program as four numbers joined by ".", or "" when it has none.
std::string GetFileVersionString(const std::string& FileName);

// Runs a whole launcher: creates the form (its creation runs the check), then the message loop.
void RunLauncher(platform::TToolkit& toolkit, platform::TApplication& application,
                 TLauncherSettings settings);
