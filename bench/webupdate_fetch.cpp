// A small headless host of the update component: it checks the signed info page at the given
// address against the publisher keys in TRUSTED.pem and downloads the offered update into the
// given folder, like any host would (hashed as it is written, verified, placed), then prints how
// many progress reports it saw, the largest read and the longest time without a report. Nothing
// is started. The installed version is 2.0.0.0, as in the benchmark's launcher folder. Built for
// Linux (bench/run.sh) and for Windows (bench/windows.sh, its slow link).
//
//   webupdate-fetch INFO_PAGE_URL FOLDER TRUSTED.pem

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "platform/Signature.h"
#include "webupdate/WebUpdate.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: webupdate-fetch INFO_PAGE_URL FOLDER TRUSTED.pem\n");
    return 2;
  }
  const std::string folder = std::string(argv[2]) + "/";
  const auto trusted = platform::LoadPublicKeysPemFile(argv[3]);
  if (trusted.empty()) {
    std::fprintf(stderr, "webupdate-fetch: no Ed25519 public key in %s\n", argv[3]);
    return 2;
  }
  TWebUpdate webUpdate(nullptr);
  webUpdate.ProductInfo()->SetURL(argv[1]);
  webUpdate.ProductInfo()->SetVersion("2.0.0.0");
  webUpdate.ProductInfo()->SetVersionFormat(vfStandard);
  webUpdate.SetTrustedKeys(trusted);
  webUpdate.SetOptions({uoOverwrite});
  webUpdate.SetOnBeforeShowInfo([](TObject*, bool& show, bool&) { show = false; });
  webUpdate.SetOnGetClientFileName([&](TObject*, std::string& name) {
    name = folder + std::string(platform::LastPathComponent(webUpdate.InfoClientFileName()));
  });
  long reports = 0;
  std::int32_t largest = 0, previous = 0;
  // The update's longest time without a report: from its download's start to its first report,
  // and between two reports (the pages' reports come before and do not count).
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last;
  Clock::duration longestGap{};
  webUpdate.SetOnDownload([&](TObject*, std::int32_t, std::int32_t downloaded) {
    ++reports;
    if (downloaded > previous) largest = std::max(largest, downloaded - previous);
    previous = downloaded;
    if (!last) return;
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - *last);
    last = now;
  });
  webUpdate.SetOnBeforeDownload([&](TObject*, const std::string&) {
    previous = 0;
    last = Clock::now();
  });

  const bool downloaded = webUpdate.CheckForUpdate();
  if (!downloaded && !webUpdate.LastError().empty())
    std::fprintf(stderr, "webupdate-fetch: %s\n", webUpdate.LastError().c_str());
  std::printf("downloaded=%d bytes=%d reports=%ld largest_read=%d largest_gap_ms=%.1f\n",
              downloaded, webUpdate.BytesReceived(), reports, largest,
              std::chrono::duration<double, std::milli>(longestGap).count());
  return downloaded ? 0 : 1;
}
