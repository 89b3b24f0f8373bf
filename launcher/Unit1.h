#pragma once
// The launcher form: it prepares the splash, runs the update check with its handlers, waits for
// the installer, and in every case hands over to the main program and ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/UpdateHistory.h"
#include "platform/Application.h"
#include "platform/FolderLock.h"
#include "platform/Form.h"
#include "platform/Image32.h"
#include "platform/KeptCopy.h"
#include "platform/Signature.h"
#include "platform/TextRenderer.h"
#include "platform/Timer.h"
#include "webupdate/UpdateFileRules.h"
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
  std::string logFile;                     // each step appended to this file as well; empty: none
  std::vector<std::string> mainArguments;  // handed on to the main program unchanged
};

inline constexpr const char* kBackgroundFile = "Icons/BG/UpdateBG.png";
inline constexpr int kOffScreenTop = -1000;
inline constexpr std::int32_t kSmallestShownTransfer = 9000;
inline constexpr std::uint8_t kNormalAlpha = 235;

// The launcher's exit status: whether the main program was started. What an update did is in the
// log; a failed update whose main program had to be put back is also reported to the user.
inline constexpr int kExitMainProgramStarted = 0;
inline constexpr int kExitMainProgramNotStarted = 1;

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
  // The background's file as read and checked at the start, until its picture is made.
  std::string BackgroundFile;
  std::int64_t ShownPercent = -1;  // the percentage in StatusText, once a download shows one
};

class TForm1 : public TForm {
 public:
  TForm1(TComponent* AOwner, platform::TToolkit& toolkit, platform::TApplication& application,
         TLauncherSettings settings);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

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
  void WebUpdateUpdateAvailable(TObject* Sender, const std::string& ActualVersion,
                                const std::string& NewVersion, bool& CanUpdate);
  void imBGMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                     TCustomLayer* Layer);
  void imBGMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                   TCustomLayer* Layer);

  // The splash's preparation, the first part of FormCreate: read the background's file from the
  // launcher's folder and check its structure (it throws when the file is missing or damaged),
  // and route the window's mouse to the picture. The picture itself is made when the splash
  // must first come on screen.
  void PrepareSplash();

  // When the start-up failed before the check (the background could not be loaded, say): the
  // main program is started all the same and the launcher ends.
  void HandOverAfterFailedStart();

  const TLauncherState& State() const { return state_; }
  // kExitMainProgramStarted or kExitMainProgramNotStarted, once the form has closed.
  int ExitStatus() const { return exitStatus_; }

 private:
  // The user's abort and a request to end from outside: the download stops, nothing of it
  // stays, and the main program is started.
  void AbortCheck(const std::string& why);
  void AskedToEnd();
  // Takes the folder's lock; false when another launcher held it (then waited for, and the main
  // program started without a check).
  bool TakeFolder();
  void ShowStatus(const std::string& Text);
  // Brings the splash on screen, centred, making its picture first where a window can show it.
  void ShowSplash();
  // Decodes the background, keeps its copy and alpha, sizes and places the window and pushes
  // the picture. A background that does not decode aborts the check, reported once the main
  // program has started: false then.
  bool MakeSplashPicture();
  void FadeOut();
  // Starts the verified update and waits for it; its exit code, or nullopt when it was not
  // started or the wait ended before it did (an abort).
  std::optional<int> RunAndWait(const std::string& FileName);
  // Keeps the main program aside, runs the update and checks what it left: installed, not
  // installed, or a main program that is missing or no program (put back from the kept copy).
  void InstallUpdate(const std::string& update);
  void CheckInstallerResult(std::optional<int> exitCode);
  bool MainProgramStartable() const;
  // Puts the kept main program back; false (logged) when there is none or it cannot be done.
  bool RestoreMainProgram();
  void RememberFailedRelease();
  void SaveHistory();
  void StartMainProgram();
  void Log(const std::string& line) const;
  // The launcher's folder followed by the last component of the offered file name; empty when
  // that name is no file name, one of the launcher's own files, or no program that this system
  // starts.
  std::string UpdateFilePath() const;

  platform::TApplication& application_;
  TLauncherSettings settings_;
  TLauncherState state_;
  std::unique_ptr<TextRenderer> textRenderer_;  // made at the first drawing
  launcher::UpdateHistory history_;
  std::unique_ptr<platform::FolderLock> folderLock_;  // for the whole run
  bool installing_ = false;                           // while the installer is waited for
  // The main program as it was before the installer ran, until the launcher ends.
  std::unique_ptr<platform::KeptCopy> keptMainProgram_;
  std::string failureReport_;  // shown once the main program has been started
  int exitStatus_ = kExitMainProgramStarted;
};

// The file version of a program as four numbers joined by ".", or "" when it has none.
std::string GetFileVersionString(const std::string& FileName);

// Runs a whole launcher: creates the form (its creation runs the check), then the message loop.
// The launcher's exit status.
int RunLauncher(platform::TToolkit& toolkit, platform::TApplication& application,
                TLauncherSettings settings);
