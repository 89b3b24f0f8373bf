// check: fetches a live info page and the file it offers, and says what a launcher built with the
// given keys and product would do with them. The update component itself does the work, as the
// launcher's host of it does (the same fetch with its proxies and redirections, the same release
// checks, the same download with its size and SHA-512 checks and the file's signature), with a
// host that never starts the file: the download goes into a private folder that is removed.

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "tools/Commands.h"
#include "tools/Keys.h"
#include "tools/LauncherRules.h"
#include "tools/Options.h"
#include "webupdate/ReleasePlatform.h"
#include "webupdate/UpdateFileRules.h"
#include "webupdate/WebUpdate.h"

namespace publish {
namespace {

constexpr const char* kHelp =
    R"(Usage: orvo-publish check --trust KEY.pub.pem [--trust ...] --product NAME
                          [--installed VERSION] [--platform P] URL

Fetches the info page at URL and the update it offers, as a launcher built with these keys
(ORVO_UPDATE_PUBLIC_KEYS) and this product (ORVO_PRODUCT_NAME) would, through the proxy that
http_proxy, https_proxy, all_proxy and no_proxy name, and says what that launcher would do:

  would download VERSION (SIZE bytes) and run NAME
  would refuse: REASON
  no update offered for installed version VERSION

The update is downloaded and checked against the page's signed statement (size, SHA-512) and
its own signature, then deleted; nothing is run.

Options:
  --trust FILE      a PEM file with the launcher's trusted Ed25519 public keys; may be repeated
  --product NAME    the product the launcher is built for
  --installed V     the version the launcher finds installed (default 0: any offer is newer)
  --platform P      the launcher's platform, linux-x86_64 or windows-x86_64 (default: this
                    system's)

A phased rollout is judged as for the installations it reaches first.

Exit status: 0 would download and run the update, 1 would refuse it (or the page or the file
cannot be fetched), 2 wrong command line, 3 no update offered for the installed version.
)";

// A private folder for the download, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = platform::TempPath() + "orvo-publish-check-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw ToolError("cannot make a folder in " + platform::TempPath());
    path_ = pattern + "/";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int RunCheck(Args args) {
  const Options options(
      args, {{"--trust", true, true}, {"--product", true}, {"--installed"}, {"--platform"}}, "URL");
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }
  const TrustedKeys trusted = LoadTrusted(options.GetAll("--trust"));
  const std::string platformName =
      options.Has("--platform") ? options.Get("--platform") : platform::BuildPlatform();
  if (!webupdate::IsKnownPlatform(platformName))
    throw UsageError("--platform: \"" + platformName + "\" is no platform a launcher is built for");
  const std::string installed = options.Has("--installed") ? options.Get("--installed") : "0";
  const ScratchFolder scratch;

  platform::Application().Initialize();
  TWebUpdate webUpdate(nullptr);
  // The launcher's settings of the component (launcher/Unit1.cpp), without starting anything.
  webUpdate.ProductInfo()->SetURL(options.Positional());
  webUpdate.ProductInfo()->SetVersion(installed);
  webUpdate.ProductInfo()->SetVersionFormat(vfStandard);
  webUpdate.SetOptions({uoOverwrite});
  webUpdate.SetTrustedKeys(trusted.keys);
  webUpdate.SetRequiredProduct(options.Get("--product"));
  webUpdate.SetRequiredPlatform(platformName);
  webUpdate.SetSmallestUpdate(launcher::kSmallestUpdateRun);
  webUpdate.SetRolloutDraw(0);

  bool noUpdate = false;
  std::optional<std::string> refusal;
  webUpdate.SetOnNoUpdateFound([&](TObject*) { noUpdate = true; });
  // The launcher shows no dialog: every offer it takes is downloaded.
  webUpdate.SetOnBeforeShowInfo([](TObject*, bool& show, bool&) { show = false; });
  webUpdate.SetOnGetClientFileName([&](TObject*, std::string& file) {
    // The launcher's own refusals of the name: an empty name ends the check before any download.
    const std::string name(platform::LastPathComponent(webUpdate.InfoClientFileName()));
    if (const auto problem = ClientFileProblem(webUpdate.InfoClientFileName())) {
      refusal = *problem;
      file.clear();
    } else if (!webupdate::IsStartableUpdateName(platformName, name)) {
      refusal = "a launcher for " + platformName +
                " starts only an .exe or an .msi update, not \"" + name + "\"";
      file.clear();
    } else {
      file = scratch.Path() + name;
    }
  });

  const bool downloaded = webUpdate.CheckForUpdate();
  if (downloaded) {
    std::cout << "would download " << webUpdate.InfoVersion() << " (" << webUpdate.InfoSize()
              << " bytes) and run " << platform::LastPathComponent(webUpdate.InfoClientFileName());
    if (!webUpdate.InfoRunParameters().empty())
      std::cout << " with the parameters \"" << webUpdate.InfoRunParameters() << "\"";
    std::cout << "\n";
    return 0;
  }
  if (noUpdate) {
    std::cout << "no update offered for installed version " << installed << " (the page offers "
              << webUpdate.InfoVersion() << ")\n";
    return 3;
  }
  std::cout << "would refuse: "
            << refusal.value_or(webUpdate.LastError().empty() ? "the info page names no product "
                                                                "or no version"
                                                              : webUpdate.LastError())
            << "\n";
  return 1;
}

}  // namespace publish
