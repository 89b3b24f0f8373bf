#include "launcher/Unit1.h"

#include <chrono>

#include "launcher/ApplyLayeredAlpha.h"
#include "platform/Environment.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/Png.h"
#include "platform/Process.h"
#include "platform/Sleep.h"

namespace {

constexpr int kStatusX = 190;
constexpr int kStatusY = 60;
constexpr std::uint32_t kStatusColour = platform::Color32(90, 90, 90, 255);
constexpr const char* kSpinnerGlyphs[] = {"|", "/", "-", "\\"};

// The abort zone, in picture coordinates: x 261..357, y 179..201.
bool InAbortZone(int x, int y) {
  return x > 260 && x < 358 && y > 178 && y < 202;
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
  // An update must be larger than this to run; a smaller one is refused before its download.
  WebUpdate->SetSmallestUpdate(kSmallestUpdateRun);
  WebUpdate->SetOnAfterDownload(Bind(this, &TForm1::WebUpdateAfterDownload));
  WebUpdate->SetOnGetClientFileName(Bind(this, &TForm1::WebUpdateGetClientFileName));
  WebUpdate->SetOnBeforeShowInfo(Bind(this, &TForm1::WebUpdateBeforeShowInfo));
  WebUpdate->SetOnAfterGetInfo(Bind(this, &TForm1::WebUpdateAfterGetInfo));
  WebUpdate->SetOnNoUpdateFound(Bind(this, &TForm1::WebUpdateNoUpdateFound));
  WebUpdate->SetOnDownload(Bind(this, &TForm1::WebUpdateDownload));
  WebUpdate->SetOnDownloadError(Bind(this, &TForm1::WebUpdateDownloadError));

  imBG->OnMouseDown = Bind(this, &TForm1::imBGMouseDown);
  imBG->OnMouseUp = Bind(this, &TForm1::imBGMouseUp);

  Timer1->SetInterval(200);
  Timer1->SetOnTimer(Bind(this, &TForm1::Timer1Timer));
  Timer1->SetEnabled(true);
}

void TForm1::FormCreate(TObject*) {
  SetTop(kOffScreenTop);
  state_.AppDir = settings_.appDir;
  PrepareSplash();
  WebUpdate->ProductInfo()->SetURL(settings_.infoPageURL);
  WebUpdate->ProductInfo()->SetVersion(GetFileVersionString(state_.AppDir + kMainProgram));
  if (std::string why; !platform::FolderWritable(state_.AppDir, why))
    Log("the launcher's folder " + state_.AppDir + " cannot be written (" + why +
        "): no update can be installed here; install the launcher where its user may write");
  state_.StatusText = "Checking";
  WebUpdate->CheckForUpdate();
}

void TForm1::PrepareSplash() {
  // The background, a pristine copy of it, and its alpha kept as a grey picture.
  state_.AlphaMask = std::make_unique<TBitmap32>();
  state_.BackgroundCopy = std::make_unique<TBitmap32>();
  TBitmap32& picture = imBG->Bitmap();
  picture.Font() = {"Verdana", 10, true};
  platform::LoadPng(picture, state_.AppDir + kBackgroundFile);
  state_.BackgroundCopy->Assign(picture);
  platform::AlphaToGrey(*state_.AlphaMask, picture);
  SetBounds((Toolkit().Screen().width - picture.Width()) / 2, Top(), picture.Width(),
            picture.Height());
  // The picture fills the window, so the window's mouse is the picture's.
  Window().onMouseDown = [this](TMouseButton button, int x, int y) {
    if (imBG->OnMouseDown) imBG->OnMouseDown(imBG, button, 0, x, y, nullptr);
  };
  Window().onMouseUp = [this](TMouseButton button, int x, int y) {
    if (imBG->OnMouseUp) imBG->OnMouseUp(imBG, button, 0, x, y, nullptr);
  };
  ApplyLayeredAlpha(*this, picture, kNormalAlpha);
}

void TForm1::WebUpdateAfterGetInfo(TObject*) {
  Log("installed version \"" + WebUpdate->ProductInfo()->Version() + "\", offered \"" +
      WebUpdate->InfoVersion() + "\"");
}

void TForm1::WebUpdateDownloadError(TObject*) {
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
  const std::int64_t percent = static_cast<std::int64_t>(Downloaded) * 100 / Total;
  state_.StatusText = "Downloading " + std::to_string(percent) + "%  ";
  state_.DownloadedBytes = Downloaded;
  SetTop((Toolkit().Screen().height - Height()) / 2);
  Show();
}

void TForm1::WebUpdateGetClientFileName(TObject*, std::string& FileName) {
  FileName = UpdateFilePath();
  if (FileName.empty())
    Log("refusing the update file name \"" + WebUpdate->InfoClientFileName() + "\"");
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
    RunAndWait(update);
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
  // 23 pictures, 230 down to 10; no message is served meanwhile.
  for (int alpha = 230; alpha >= 10; alpha -= 10) {
    platform::SleepAtLeast(std::chrono::milliseconds(10));
    ApplyLayeredAlpha(*this, imBG->Bitmap(), static_cast<std::uint8_t>(alpha));
  }
  SetTop(kOffScreenTop);
}

void TForm1::imBGMouseDown(TObject*, TMouseButton, TShiftState, int X, int Y, TCustomLayer*) {
  state_.AbortArmed = InAbortZone(X, Y);
}

void TForm1::imBGMouseUp(TObject*, TMouseButton, TShiftState, int, int, TCustomLayer*) {
  if (!state_.AbortArmed) return;
  if (state_.CloseDone) return;
  Timer1->SetEnabled(false);
  state_.StatusText = "Aborted!";
  ShowStatus(state_.StatusText);
  WebUpdate->Abort();
  Log("aborted by the user");
  // Nothing is deleted: a download lives in the component's private folder until it is verified,
  // and the stopped transfer removes it; what the launcher's folder holds is a verified update.
  Close();
}

void TForm1::RunAndWait(const std::string& FileName) {
  // The end of the started program is one of the loop's messages, so the wait costs no CPU.
  // The state outlives this call: the program may end after an abort ended the wait.
  struct Exit {
    bool ended = false;
    int code = 0;
  };
  const auto process = platform::StartProcess(FileName, {});
  if (!process) {
    Log("the update could not be started");
    return;
  }
  auto exit = std::make_shared<Exit>();
  application_.WhenProcessEnds(*process, [exit](int code) { *exit = {true, code}; });
  Log("installer started");
  application_.ProcessMessages();
  while (!exit->ended && !application_.Terminated())
    application_.HandleMessage();
  if (exit->ended) Log("installer ended with exit code " + std::to_string(exit->code));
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
  // program's.
  Log((platform::StartProcess(path, settings_.mainArguments) ? "started the main program "
                                                             : "cannot start ") +
      path);
}

void TForm1::Log(const std::string& line) const {
  if (settings_.verbose) platform::WriteDiagnosticLine("OrvoLauncher: " + line);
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
  // never name one of the launcher's own files, which the download would replace. Such a name
  // gives no path: nothing is downloaded, tested, run or deleted.
  const bool refused =
      launcher::IsRefusedUpdateName(name) || launcher::SameEntryName(name, settings_.launcherName);
  return refused ? "" : state_.AppDir + name;
}

void RunLauncher(platform::TToolkit& toolkit, platform::TApplication& application,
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
}
