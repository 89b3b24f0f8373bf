// In-process figures for the launcher's hot spots: one redraw of the splash (through the
// launcher form itself and step by step), the text rendering alone, the info page parser on a
// large page, and the three version rules. Google Benchmark prints the times.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/Unit1.h"
#include "platform/Bitmap32.h"
#include "platform/Png.h"
#include "platform/TextRenderer.h"
#include "webupdate/InfoPage.h"
#include "webupdate/VersionCompare.h"

namespace {

// The launcher's folder in the build tree: the drawn splash background lies below it.
const std::string kAppDir = ORVO_BENCH_APP_DIR;

// A toolkit with a display that takes every picture and shows it nowhere, so that a redraw
// costs exactly what the launcher does before the window system gets the picture.
class NullWindow : public platform::TNativeWindow {
 public:
  void Place(int, int, int, int) override {}
  void SetVisible(bool) override {}
  bool MakeLayered() override { return true; }
  void PushLayered(const TBitmap32& picture, std::uint8_t constantAlpha) override {
    benchmark::DoNotOptimize(picture.Bits());
    benchmark::DoNotOptimize(constantAlpha);
  }
};

class NullToolkit : public platform::TToolkit {
 public:
  bool Windowed() const override { return true; }
  std::unique_ptr<platform::TNativeWindow> CreateSplashWindow() override {
    return std::make_unique<NullWindow>();
  }
  platform::TScreenSize Screen() const override { return {1280, 1024}; }
  void ShowErrorBox(const std::string&, const std::string&) override {}
};

TBitmap32 LoadBackground() {
  TBitmap32 picture;
  picture.Font() = {"Verdana", 10, true};
  if (!platform::LoadPng(picture, kAppDir + kBackgroundFile))
    throw std::runtime_error("cannot load the splash background below " + kAppDir);
  return picture;
}

constexpr int kStatusX = 190;
constexpr int kStatusY = 60;
constexpr std::uint32_t kStatusColour = platform::Color32(90, 90, 90, 255);
const std::string kStatusLine = "Downloading 42%   |";

// The launcher's timer tick during a download: the form's own redraw (copy of the background,
// the status line, alpha from the mask) and the push to a window that shows nothing.
void BM_ShowStatus_LauncherForm(benchmark::State& state) {
  NullToolkit toolkit;
  TLauncherSettings settings;
  settings.appDir = kAppDir;
  TForm1 form(nullptr, toolkit, platform::Application(), std::move(settings));
  form.PrepareSplash();
  form.WebUpdateDownload(nullptr, 1000000, 420000);  // the status becomes "Downloading 42%"
  form.Timer1Timer(nullptr);                         // the text renderer is made here
  for (auto _ : state)
    form.Timer1Timer(nullptr);
}
BENCHMARK(BM_ShowStatus_LauncherForm)->Unit(benchmark::kMicrosecond);

// The same redraw built from the pixel steps, without the form.
void BM_ShowStatus_Steps(benchmark::State& state) {
  const TBitmap32 background = LoadBackground();
  TBitmap32 mask, picture;
  platform::AlphaToGrey(mask, background);
  TextRenderer renderer;
  for (auto _ : state) {
    picture.Assign(background);
    renderer.RenderText(picture, kStatusX, kStatusY, kStatusLine, kStatusColour);
    platform::IntensityToAlpha(picture, mask);
    benchmark::DoNotOptimize(picture.Bits());
  }
}
BENCHMARK(BM_ShowStatus_Steps)->Unit(benchmark::kMicrosecond);

void BM_Assign(benchmark::State& state) {
  const TBitmap32 background = LoadBackground();
  TBitmap32 picture;
  for (auto _ : state) {
    picture.Assign(background);
    benchmark::DoNotOptimize(picture.Bits());
  }
}
BENCHMARK(BM_Assign)->Unit(benchmark::kMicrosecond);

void BM_IntensityToAlpha(benchmark::State& state) {
  TBitmap32 picture = LoadBackground(), mask;
  platform::AlphaToGrey(mask, picture);
  for (auto _ : state) {
    platform::IntensityToAlpha(picture, mask);
    benchmark::DoNotOptimize(picture.Bits());
  }
}
BENCHMARK(BM_IntensityToAlpha)->Unit(benchmark::kMicrosecond);

// One status line on the splash, with the glyphs already rasterised.
void BM_RenderText(benchmark::State& state) {
  TBitmap32 picture = LoadBackground();
  TextRenderer renderer;
  renderer.RenderText(picture, kStatusX, kStatusY, kStatusLine, kStatusColour);
  for (auto _ : state) {
    renderer.RenderText(picture, kStatusX, kStatusY, kStatusLine, kStatusColour);
    benchmark::DoNotOptimize(picture.Bits());
  }
}
BENCHMARK(BM_RenderText)->Unit(benchmark::kMicrosecond);

// The first status line of a launcher run: the renderer is made (font lookup, face, glyphs).
void BM_RenderText_FirstLine(benchmark::State& state) {
  TBitmap32 picture = LoadBackground();
  for (auto _ : state) {
    TextRenderer renderer;
    renderer.RenderText(picture, kStatusX, kStatusY, "Done! |", kStatusColour);
    benchmark::DoNotOptimize(picture.Bits());
  }
}
BENCHMARK(BM_RenderText_FirstLine)->Unit(benchmark::kMillisecond);

// A page of about 1 MB: the five tags the launcher reads among ordinary HTML lines, with CR LF.
std::string LargeInfoPage() {
  std::string page = "<HTML><HEAD>\r\n";
  for (int i = 0; page.size() < (1u << 20); ++i) {
    page += "<META NAME=\"wuVersion\" CONTENT=\"2.0." + std::to_string(i) + "\">\r\n";
    page += "<META NAME=\"wuDownload\" CONTENT=\"http://updates.orvo.example/Setup.bin\">\r\n";
    page += "<P>Release notes, line " + std::to_string(i) + ": nothing of interest here.</P>\r\n";
    page += "<META NAME=\"wuProduct\" CONTENT=\"Orvo\">\r\n";
    page += "<META NAME=\"wuClientSideName\" content=\"Setup.bin\">\r\n";
  }
  return page + "</HEAD></HTML>\r\n";
}

const webupdate::TagNames kTagNames = TTagInfo().Names();

void BM_InfoPage_SplitLines(benchmark::State& state) {
  const std::string page = LargeInfoPage();
  for (auto _ : state)
    benchmark::DoNotOptimize(webupdate::SplitLines(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_InfoPage_SplitLines)->Unit(benchmark::kMillisecond);

void BM_InfoPage_ParseInfoLines(benchmark::State& state) {
  const std::string page = LargeInfoPage();
  const std::vector<std::string> lines = webupdate::SplitLines(page);
  for (auto _ : state)
    benchmark::DoNotOptimize(webupdate::ParseInfoLines(lines, kTagNames));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_InfoPage_ParseInfoLines)->Unit(benchmark::kMillisecond);

void BM_InfoPage_Whole(benchmark::State& state) {
  const std::string page = LargeInfoPage();
  for (auto _ : state)
    benchmark::DoNotOptimize(webupdate::ParseInfoLines(webupdate::SplitLines(page), kTagNames));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_InfoPage_Whole)->Unit(benchmark::kMillisecond);

// The three version rules on typical versions; the texts are hidden from the optimiser, so that
// every call really compares.
void BM_VersionRule(benchmark::State& state, bool (*rule)(std::string_view, std::string_view),
                    std::string_view installed, std::string_view offered) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(installed);
    benchmark::DoNotOptimize(offered);
    benchmark::DoNotOptimize(rule(installed, offered));
  }
}
BENCHMARK_CAPTURE(BM_VersionRule, standard, webupdate::IsNewerStandard, "2.4.1.17", "2.4.10.3");
BENCHMARK_CAPTURE(BM_VersionRule, string, webupdate::IsNewerString, "2.4.1.17", "2.4.10.3");
BENCHMARK_CAPTURE(BM_VersionRule, number, webupdate::IsNewerNumber, "2.41", "2.5");

}  // namespace

BENCHMARK_MAIN();
