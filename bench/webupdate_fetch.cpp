// A small headless host of the update component: it checks the signed info page at the given
// address against the publisher keys in TRUSTED.pem and downloads the offered update into the
// given folder, like any host would (hashed as it is written, verified, placed), then prints how
// many progress reports it saw and the largest read. Nothing is started. The installed version
// is 2.0.0.0, as in the benchmark's launcher folder.
//
//   webupdate-fetch INFO_PAGE_URL FOLDER TRUSTED.pem

#include <algorithm>
#include <cstdio>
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
  webUpdate.SetOnDownload([&](TObject*, std::int32_t, std::int32_t downloaded) {
    ++reports;
    if (downloaded > previous) largest = std::max(largest, downloaded - previous);
    previous = downloaded;
  });
  webUpdate.SetOnBeforeDownload([&](TObject*, const std::string&) { previous = 0; });

  const bool downloaded = webUpdate.CheckForUpdate();
  if (!downloaded && !webUpdate.LastError().empty())
    std::fprintf(stderr, "webupdate-fetch: %s\n", webUpdate.LastError().c_str());
  std::printf("downloaded=%d bytes=%d reports=%ld largest_read=%d\n", downloaded,
              webUpdate.BytesReceived(), reports, largest);
  return downloaded ? 0 : 1;
}
