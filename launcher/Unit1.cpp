#include "launcher/Unit1.h"

#include <chrono>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>

#include "launcher/ApplyLayeredAlpha.h"
#include "platform/Environment.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/Png.h"
#include "platform/Process.h"
#include "platform/Sleep.h"
#include "platform/Text.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"
#include "webupdate/VersionCompare.h"

namespace {

constexpr int kStatusX = 190;
constexpr int kStatusY = 60;
constexpr std::uint32_t kStatusColour = platform::Color32(90, 90, 90, 255);
constexpr const char* kSpinnerGlyphs[] = {"|", "/", "-", "\\"};

// A state file larger than this is no file of ours: it is read as no history.
constexpr std::size_t kLargestStateFile = std::size_t{64} * 1024;
// The background's file is read in steps growing from this size (a read takes its whole size
// in memory), up to the largest file taken; a larger one reads as cut short.
constexpr std::size_t kBackgroundReadStep = std::size_t{256} * 1024;
constexpr std::size_t kLargestBackgroundFile = std::size_t{64} << 20;

// The abort zone, in picture coordinates: x 261..357, y 179..201.
bool InAbortZone(int x, int y) {
  return x > 260 && x < 358 && y > 178 && y < 202;
}

// A line for the log or the error report with every control byte written as \xNN: values from
// the network (an offered version, a refused address) can neither forge lines nor drive the
// terminal that shows them.
std::string Printable(const std::string& text) {
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      printable += c;
    } else {
      printable += "\\x" + platform::ToHex(std::span(&byte, 1));
    }
  }
  return printable;
}

}  // namespace

std::string GetFileVersionString(const std::string& FileName) {
  return platform::GetFileVersionString(FileName);
}

TForm1::TForm1(TComponent* AOwner, platform::TToolkit& toolkit, platform::TApplication& application,
               TLauncherSettings settings)
    : TForm(AOwner, toolkit),
      WebUpdate(new TWebUpdate(this)),
      imBG(new TImage32(this)),
      Timer1(new TTimer(this)),
      application_(application),
      settings_(std::move(settings)) {
  state_.AppDir = settings_.appDir;
  // The form's design-time settings.
  SetBounds(370, 346, 346, 156);
  SetOnClose(Bind(this, &TForm1::FormClose));

  WebUpdate->SetApplication(application_);
  WebUpdate->ProductInfo()->SetURL("http://");
  WebUpdate->ProductInfo()->SetVersion("0.9");
  // Versions are dotted numbers: 1.10.0.0 is newer than 1.9.0.0, and 2.0.0.0 is not newer than
  // 10.0.0.0 (a text comparison would say the opposite of both).
  WebUpdate->ProductInfo()->SetVersionFormat(vfStandard);
  WebUpdate->SetOptions({uoTerminate, uoOverwrite});
  WebUpdate->SetTrustedKeys(settings_.trustedKeys);
  WebUpdate->SetConnectTimeout(settings_.connectTimeout);
  WebUpdate->SetStallTimeout(settings_.stallTimeout);
  WebUpdate->SetPageDeadline(settings_.pageDeadline);
  WebUpdate->SetMinimumRate(settings_.minimumRate);
  WebUpdate->SetRateWindow(settings_.rateWindow);
  WebUpdate->SetRequiredProduct(settings_.productName);
  // A release for another platform (a Linux installer offered to Windows) is never downloaded.
  WebUpdate->SetRequiredPlatform(platform::BuildPlatform());
  // An update must be larger than this to run; a smaller one is refused before its download.
  WebUpdate->SetSmallestUpdate(kSmallestUpdateRun);
  WebUpdate->SetOnAfterDownload(Bind(this, &TForm1::WebUpdateAfterDownload));
  WebUpdate->SetOnGetClientFileName(Bind(this, &TForm1::WebUpdateGetClientFileName));
  WebUpdate->SetOnBeforeShowInfo(Bind(this, &TForm1::WebUpdateBeforeShowInfo));
  WebUpdate->SetOnAfterGetInfo(Bind(this, &TForm1::WebUpdateAfterGetInfo));
  WebUpdate->SetOnNoUpdateFound(Bind(this, &TForm1::WebUpdateNoUpdateFound));
  WebUpdate->SetOnDownload(Bind(this, &TForm1::WebUpdateDownload));
  WebUpdate->SetOnDownloadError(Bind(this, &TForm1::WebUpdateDownloadError));
  WebUpdate->SetOnUpdateAvailable(Bind(this, &TForm1::WebUpdateUpdateAvailable));

  imBG->OnMouseDown = Bind(this, &TForm1::imBGMouseDown);
  imBG->OnMouseUp = Bind(this, &TForm1::imBGMouseUp);

  Timer1->SetInterval(200);
  Timer1->SetOnTimer(Bind(this, &TForm1::Timer1Timer));
  Timer1->SetEnabled(true);
}

TForm1::~TForm1() {
  application_.WhenAskedToEnd(nullptr);
}

void TForm1::FormCreate(TObject*) {
  SetTop(kOffScreenTop);
  state_.AppDir = settings_.appDir;
  if (!TakeFolder()) return;
  application_.WhenAskedToEnd([this] { AskedToEnd(); });
  PrepareSplash();
  WebUpdate->ProductInfo()->SetURL(settings_.infoPageURL);
  WebUpdate->ProductInfo()->SetVersion(GetFileVersionString(state_.AppDir + kMainProgram));
  if (const auto writable = platform::FolderWritable(state_.AppDir); !writable)
    Log("the launcher's folder " + state_.AppDir + " cannot be written (" + writable.Reason() +
        "): no update can be installed here; install the launcher where its user may write");
  history_ = launcher::UpdateHistory::Parse(
      platform::ReadFileHead(state_.AppDir + launcher::kStateFile, kLargestStateFile).value_or(""));
  if (const auto draw = history_.Draw()) WebUpdate->SetRolloutDraw(*draw);
  state_.StatusText = "Checking";
  WebUpdate->CheckForUpdate();
}

bool TForm1::TakeFolder() {
  auto lock = platform::LockFolder(state_.AppDir, /*wait=*/false);
  if (!lock) {
    Log(lock.Reason() + "; going on without it");
    return true;
  }
  folderLock_ = std::move(*lock);
  if (!folderLock_) {
    // Another launcher of this folder is checking or installing. Two installers at once could
    // break the installation, and a main program started meanwhile could be the one being
    // replaced: this launcher waits for the other to end, then starts the main program that it
    // leaves, without a check of its own (the other has just made one).
    Log("another launcher is checking for updates in this folder: waiting for it to end");
    if (auto waited = platform::LockFolder(state_.AppDir, /*wait=*/true))
      folderLock_ = std::move(*waited);
    HandOverAfterFailedStart();
    return false;
  }
  // No launcher of this folder runs now: what staged updates of ended ones left (after a kill,
  // say) is nobody's any more.
  if (const int removed = platform::RemoveStagingLeftovers(state_.AppDir); removed > 0)
    Log("removed " + std::to_string(removed) + " leftovers of an update that did not end");
  return true;
}

void TForm1::PrepareSplash() {
  // The background's file is read and its structure checked now: a launcher whose picture is
  // missing or damaged makes no check, as the splash could not show an update. Its pixels are
  // decoded only when the splash must come on screen (MakeSplashPicture), so a run that shows
  // nothing (no update, or no display) decodes no picture and, on Windows, loads no codec.
  imBG->Bitmap().Font() = {"Verdana", 10, true};
  const std::string path = state_.AppDir + kBackgroundFile;
  std::optional<std::string> file;
  for (std::size_t most = kBackgroundReadStep;; most *= 16) {
    file = platform::ReadFileHead(path, most);
    if (!file || file->size() < most || most >= kLargestBackgroundFile) break;
  }
  if (!file) {
    // The decoder's own opening names the system's reason ("Cannot open file ...").
    TBitmap32 probe;
    platform::LoadPng(probe, path);
    throw std::runtime_error("Cannot open file \"" + path + "\".");
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file->data());
  platform::CheckPngStructure({bytes, file->size()}, path);
  state_.BackgroundFile = std::move(*file);
  // The picture fills the window, so the window's mouse is the picture's.
  SetOnMouseDown([this](TMouseButton button, int x, int y) {
    if (imBG->OnMouseDown) imBG->OnMouseDown(imBG, button, 0, x, y, nullptr);
  });
  SetOnMouseUp([this](TMouseButton button, int x, int y) {
    if (imBG->OnMouseUp) imBG->OnMouseUp(imBG, button, 0, x, y, nullptr);
  });
}

bool TForm1::MakeSplashPicture() {
  // The background, a pristine copy of it, and its alpha kept as a grey picture.
  TBitmap32& picture = imBG->Bitmap();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(state_.BackgroundFile.data());
  try {
    platform::LoadPngFromMemory(picture, {bytes, state_.BackgroundFile.size()});
  } catch (const std::exception& error) {
    // Whole chunks whose pixels do not decode: no update runs without its splash.
    failureReport_ = "The splash picture " + state_.AppDir + kBackgroundFile +
                     " cannot be shown: " + error.what();
    AbortCheck(failureReport_);
    return false;
  }
  state_.BackgroundFile = std::string();
  state_.BackgroundCopy = std::make_unique<TBitmap32>();
  state_.AlphaMask = std::make_unique<TBitmap32>();
  state_.BackgroundCopy->Assign(picture);
  platform::AlphaToGrey(*state_.AlphaMask, picture);
  SetBounds((Toolkit().Screen().width - picture.Width()) / 2, Top(), picture.Width(),
            picture.Height());
  ApplyLayeredAlpha(*this, picture, kNormalAlpha);
  return true;
}

void TForm1::ShowSplash() {
  if (state_.CloseDone) return;
  // A toolkit that draws nowhere (no display) gets no picture.
  if (!state_.BackgroundCopy && Toolkit().CanShow() && !MakeSplashPicture()) return;
  SetTop((Toolkit().Screen().height - Height()) / 2);
  Show();
}

void TForm1::WebUpdateAfterGetInfo(TObject*) {
  // A fetch that failed has ended the check already (the error came first): there is no offer.
  if (state_.CloseDone) return;
  Log("installed version \"" + WebUpdate->ProductInfo()->Version() + "\", offered \"" +
      WebUpdate->InfoVersion() + "\"");
  // A phased rollout is judged against a draw that this installation keeps for good, so that a
  // growing share of installations only ever adds some; it is made the first time one is needed.
  const bool rollout =
      !WebUpdate->InfoRolloutStart().empty() || !WebUpdate->InfoRolloutHours().empty();
  if (rollout && !history_.Draw()) {
    std::random_device source;
    history_.SetDraw(std::uniform_real_distribution<double>(0.0, 1.0)(source));
    WebUpdate->SetRolloutDraw(*history_.Draw());
    SaveHistory();
  }
}

void TForm1::WebUpdateUpdateAvailable(TObject*, const std::string&, const std::string& NewVersion,
                                      bool& CanUpdate) {
  // A release that did not install waits before it runs again; another signed file does not.
  const auto until = history_.WaitsUntil(WebUpdate->InfoSHA512(), webupdate::UtcNow());
  if (!until) return;
  Log("the release of " + NewVersion + " did not install before; it is tried again after " +
      webupdate::FormatUtcTime(*until));
  CanUpdate = false;
  Close();
}

void TForm1::WebUpdateDownloadError(TObject*) {
  // The component may report one failure twice (a page that could not be fetched also lacks its
  // tags): the check ended at the first report.
  if (state_.CloseDone) return;
  Log("the check or the download failed" +
      (WebUpdate->LastError().empty() ? "" : ": " + WebUpdate->LastError()));
  Close();
}

void TForm1::WebUpdateNoUpdateFound(TObject*) {
  Log("no newer version");
  Close();
}

void TForm1::WebUpdateBeforeShowInfo(TObject*, bool& ShowInfo, bool&) {
  ShowInfo = false;
}

void TForm1::WebUpdateDownload(TObject*, std::int32_t Total, std::int32_t Downloaded) {
  if (Total < kSmallestShownTransfer) return;
  // Called for every piece of 1025 bytes: the line is written anew only when its number changes.
  const std::int64_t percent = static_cast<std::int64_t>(Downloaded) * 100 / Total;
  if (percent != state_.ShownPercent) {
    state_.StatusText = "Downloading " + std::to_string(percent) + "%  ";
    state_.ShownPercent = percent;
  }
  state_.DownloadedBytes = Downloaded;
  if (!Visible()) ShowSplash();
}

void TForm1::WebUpdateGetClientFileName(TObject*, std::string& FileName) {
  FileName = UpdateFilePath();
  if (FileName.empty())
    Log("refusing the update file name \"" + WebUpdate->InfoClientFileName() +
        "\": one of the launcher's own files, no file name, or no program that " +
        platform::BuildPlatform() + " starts");
}

void TForm1::WebUpdateAfterDownload(TObject*, const std::string&) {
  if (state_.CloseDone) return;  // the download failed, was refused or aborted: nothing runs
  // ---- Security-critical: only the update that the component verified runs, started from the
  // very bytes that were verified (its private copy), never from a name in a shared folder. ----
  const std::string update = WebUpdate->VerifiedUpdatePath();
  if (update.empty()) {
    Log("no verified update" +
        (WebUpdate->LastError().empty() ? "" : ": " + WebUpdate->LastError()));
  } else {
    Log("downloaded " + std::to_string(WebUpdate->BytesReceived()) +
        " bytes, signature verified, placed at " + UpdateFilePath());
    state_.StatusText = "Installing";
    Timer1Timer(this);
    InstallUpdate(update);
  }
  // ---- End of the security-critical stretch. ----
  Close();
}

void TForm1::FormClose(TObject*, TCloseAction&) {
  if (state_.CloseDone) return;
  state_.StatusText = "Done!";
  ShowStatus(state_.StatusText);
  FadeOut();
  state_.CloseDone = true;
  StartMainProgram();
  if (!failureReport_.empty())
    platform::ReportError(Toolkit(), "OrvoLauncher", Printable(failureReport_));
  state_.BackgroundCopy.reset();
  state_.AlphaMask.reset();
  application_.Terminate();
}

void TForm1::Timer1Timer(TObject*) {
  ++state_.SpinnerCount;
  ShowStatus(state_.StatusText + " " + kSpinnerGlyphs[state_.SpinnerCount % 4]);
}

void TForm1::ShowStatus(const std::string& Text) {
  // After the close sequence the surfaces are gone and nothing is drawn any more; without a
  // display a picture would go nowhere, so none is made.
  if (!state_.BackgroundCopy || !state_.AlphaMask || !Toolkit().Windowed()) return;
  TBitmap32& picture = imBG->Bitmap();
  imBG->BeginUpdate();
  picture.Assign(*state_.BackgroundCopy);  // nothing of an earlier line survives
  if (!textRenderer_) textRenderer_ = std::make_unique<TextRenderer>();
  textRenderer_->RenderText(picture, kStatusX, kStatusY, Text, kStatusColour);
  platform::IntensityToAlpha(picture, *state_.AlphaMask);
  imBG->EndUpdate();
  ApplyLayeredAlpha(*this, picture, kNormalAlpha);
}

void TForm1::FadeOut() {
  if (state_.FadeDone) return;
  state_.FadeDone = true;
  // 23 pictures, 230 down to 10; no message is served meanwhile. A splash whose picture was
  // never made (nothing was shown) takes the same time and pushes nothing.
  const bool made = state_.BackgroundCopy != nullptr;
  for (int alpha = 230; alpha >= 10; alpha -= 10) {
    platform::SleepAtLeast(std::chrono::milliseconds(10));
    if (made) ApplyLayeredAlpha(*this, imBG->Bitmap(), static_cast<std::uint8_t>(alpha));
  }
  SetTop(kOffScreenTop);
}

void TForm1::imBGMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y,
                           TCustomLayer*) {
  // Only the left button arms the zone; any other press disarms it.
  state_.AbortArmed = Button == TMouseButton::mbLeft && InAbortZone(X, Y);
}

void TForm1::imBGMouseUp(TObject*, TMouseButton Button, TShiftState, int, int, TCustomLayer*) {
  if (Button != TMouseButton::mbLeft || !state_.AbortArmed) return;
  AbortCheck("aborted by the user");
}

void TForm1::AskedToEnd() {
  if (state_.CloseDone) return;
  // An installer stopped half-way could leave a broken installation: it is left to finish, and
  // what it leaves is checked as always; the launcher ends soon after.
  if (installing_) {
    Log("asked to end while the installer runs: ending once it has");
    return;
  }
  AbortCheck("asked to end");
}

void TForm1::AbortCheck(const std::string& why) {
  if (state_.CloseDone) return;
  // The request first: a picture that the window system refuses may not lose it.
  Timer1->SetEnabled(false);
  WebUpdate->Abort();
  Log(why);
  state_.StatusText = "Aborted!";
  ShowStatus(state_.StatusText);
  // Nothing is deleted here: a download lives in the component's private folder until it is
  // verified, and the stopped transfer removes it; what the launcher's folder holds is a
  // verified update.
  Close();
}

void TForm1::InstallUpdate(const std::string& update) {
  // The installer may replace the main program, or remove it and fail: the main program as it
  // was is kept aside first, and without that copy no installer runs.
  const std::string mainProgram = state_.AppDir + kMainProgram;
  if (platform::FileExists(mainProgram)) {
    try {
      keptMainProgram_ = std::make_unique<platform::KeptCopy>(mainProgram);
    } catch (const std::exception& error) {
      Log(std::string("the update is not started: ") + error.what());
      return;
    }
  }
  const bool wasStartable = MainProgramStartable();
  const std::optional<int> exitCode = RunAndWait(update);
  if (state_.CloseDone) return;  // aborted while the installer ran: the main program is started
  // A main program that could not start before the update is not the update's doing, and the
  // copy of it would not help.
  if (!wasStartable) keptMainProgram_.reset();
  CheckInstallerResult(exitCode);
}

std::optional<int> TForm1::RunAndWait(const std::string& FileName) {
  // The end of the started program is one of the loop's messages, so the wait costs no CPU.
  // The state outlives this call: the program may end after an abort ended the wait.
  struct Exit {
    bool ended = false;
    int code = 0;
  };
  const auto process = platform::StartUpdateFile(FileName, {});
  if (!process) {
    Log("the update was not started: " + process.Reason());
    return std::nullopt;
  }
  auto exit = std::make_shared<Exit>();
  application_.WhenProcessEnds(*process, [exit](int code) { *exit = {true, code}; });
  Log("installer started");
  installing_ = true;
  application_.ProcessMessages();
  while (!exit->ended && !application_.Terminated())
    application_.HandleMessage();
  installing_ = false;
  if (!exit->ended) return std::nullopt;
  Log("installer ended with exit code " + std::to_string(exit->code));
  return exit->code;
}

void TForm1::CheckInstallerResult(std::optional<int> exitCode) {
  const std::string offered = WebUpdate->InfoVersion();
  const std::string ended = exitCode
                                ? "its installer ended with exit code " + std::to_string(*exitCode)
                                : "its installer did not run";
  if (!MainProgramStartable() && keptMainProgram_) {
    RememberFailedRelease();
    const std::string what = platform::FileExists(state_.AppDir + kMainProgram)
                                 ? "is no program that can be started"
                                 : "is missing";
    Log("the update to " + offered + " failed: " + ended + ", and the main program " + what);
    failureReport_ = "The update to version " + offered + " failed: " + ended +
                     ", and the main program " + what + ".";
    if (RestoreMainProgram()) failureReport_ += " The version installed before was put back.";
    return;
  }
  const std::string found = GetFileVersionString(state_.AppDir + kMainProgram);
  if (webupdate::SameStandardVersion(found, offered)) {
    Log("installed version " + found);
    history_.Forget(WebUpdate->InfoSHA512());
    SaveHistory();
    return;
  }
  Log("the update to " + offered + " was not installed: " + ended +
      ", the main program's version is \"" + found + "\"");
  RememberFailedRelease();
}

bool TForm1::MainProgramStartable() const {
  // A file that this system cannot start as a program (a Linux program on Windows, a damaged
  // or empty file) is as good as none.
  const std::string path = state_.AppDir + kMainProgram;
  const auto head = platform::ReadFileHead(path, 8);
  return head && platform::IsExecutableFile(path) &&
         webupdate::LooksLikeProgramFor(platform::BuildPlatform(), *head);
}

bool TForm1::RestoreMainProgram() {
  if (!keptMainProgram_) return false;
  if (const auto restored = keptMainProgram_->Restore(); !restored) {
    Log(restored.Reason());
    return false;
  }
  Log("put back the main program as it was before the update");
  return true;
}

void TForm1::RememberFailedRelease() {
  history_.RecordFailure(WebUpdate->InfoSHA512(), webupdate::UtcNow());
  SaveHistory();
}

void TForm1::SaveHistory() {
  if (const auto saved =
          platform::ReplaceFileContent(state_.AppDir + launcher::kStateFile, history_.Serialize());
      !saved)
    Log("cannot remember the update's outcome: " + saved.Reason());
}

void TForm1::StartMainProgram() {
  // By its absolute path in the launcher's folder, else from the search path's absolute
  // folders; never from the current folder, never through a shell.
  std::string path = state_.AppDir + kMainProgram;
  if (!platform::FileExists(path)) {
    if (std::string found = platform::FindProgram(kMainProgram); !found.empty())
      path = std::move(found);
  }
  // The launcher's own arguments (a document from a file association, say) are the main
  // program's. It starts as a program that its user opens does, with no show state imposed: on
  // Windows a program started hidden shows its first window hidden, and the user would see
  // nothing start.
  bool started = platform::StartProcess(path, settings_.mainArguments).has_value();
  if (!started && RestoreMainProgram()) {
    // The main program that the update left cannot start: the one from before the update can.
    failureReport_ = "The update to version " + WebUpdate->InfoVersion() +
                     " left a main program that cannot be started; the version installed " +
                     "before was put back.";
    RememberFailedRelease();
    path = state_.AppDir + kMainProgram;
    started = platform::StartProcess(path, settings_.mainArguments).has_value();
  }
  Log((started ? "started the main program " : "cannot start ") + path);
  exitStatus_ = started ? kExitMainProgramStarted : kExitMainProgramNotStarted;
}

void TForm1::Log(const std::string& line) const {
  const std::string printable = "OrvoLauncher: " + Printable(line);
  if (settings_.verbose) platform::WriteDiagnosticLine(printable);
  if (!settings_.logFile.empty()) platform::AppendDiagnosticLine(settings_.logFile, printable);
}

void TForm1::HandOverAfterFailedStart() {
  state_.CloseDone = true;
  StartMainProgram();
  state_.BackgroundCopy.reset();
  state_.AlphaMask.reset();
  application_.Terminate();
}

std::string TForm1::UpdateFilePath() const {
  const std::string name(platform::LastPathComponent(WebUpdate->InfoClientFileName()));
  // The info page names the file, and anyone on the network path can change the page: it may
  // never name one of the launcher's own files, which the download would replace, nor a file
  // that this system would not start as a program (on Windows anything but an .exe or an .msi,
  // which the shell hands to a program that reads it as commands). Such a name gives no path:
  // nothing is downloaded, tested, run or deleted.
  const bool refused = launcher::IsRefusedUpdateName(name) ||
                       launcher::SameEntryName(name, settings_.launcherName) ||
                       !webupdate::IsStartableUpdateName(platform::BuildPlatform(), name);
  return refused ? "" : state_.AppDir + name;
}

int RunLauncher(platform::TToolkit& toolkit, platform::TApplication& application,
                TLauncherSettings settings) {
  application.Initialize();
  TForm1 form(nullptr, toolkit, application, std::move(settings));
  try {
    form.FormCreate(&form);
  } catch (const std::exception& error) {
    // The framework's error report, then the hand-over: the launcher never waits forever.
    platform::ReportError(toolkit, "OrvoLauncher", error.what());
    form.HandOverAfterFailedStart();
  }
  application.Run();
  return form.ExitStatus();
}
