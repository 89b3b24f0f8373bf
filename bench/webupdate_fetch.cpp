// A small headless host of the update component: it checks the info page at the given address
// and downloads the offered update into the given folder, like any host would, then prints how
// many progress reports it saw and the largest read. Nothing is started.
//
//   webupdate-fetch INFO_PAGE_URL FOLDER

#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "webupdate/WebUpdate.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: webupdate-fetch INFO_PAGE_URL FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[2]) + "/";
  TWebUpdate webUpdate(nullptr);
  webUpdate.ProductInfo()->SetURL(argv[1]);
  webUpdate.ProductInfo()->SetVersion("");
  webUpdate.ProductInfo()->SetVersionFormat(vfString);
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
  std::printf("downloaded=%d bytes=%d reports=%ld largest_read=%d\n", downloaded,
              webUpdate.BytesReceived(), reports, largest);
  return downloaded ? 0 : 1;
}
