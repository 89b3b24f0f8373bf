// orvo-update-check: checks an info page for a newer version, shows the page in the update
// information dialog and, when the user confirms, downloads the update into a folder and checks
// it. Every event of the check is printed on its own line as it comes. The download is only
// started with --run; what was downloaded is removed before the host ends.

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/ProgramVersion.h"
#include "platform/Application.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/ProgramToolkit.h"
#include "platform/Signature.h"
#include "webupdate/WebUpdate.h"
#include "webupdate/info/WebUpdateInfo.h"

namespace {

constexpr const char* kUsage =
    R"(usage: orvo-update-check [--installed VERSION] [--product NAME] [--run] [--trust KEY.pem]...
                          INFO-URL FOLDER
       orvo-update-check --help | --version

Checks the info page at INFO-URL for a version newer than the installed one, shows the page in
the update information dialog and, when the user confirms, downloads the update into FOLDER and
checks it against the page's signed statement and its own signature. Each event of the check is
printed on a line of its own as it comes. What was downloaded is removed before the program ends.

  INFO-URL         the update info page
  FOLDER           where a confirmed update is downloaded and checked
  --installed V    the installed version to compare with (default 1.0)

For the download (nothing is downloaded without them):
  --trust KEY.pem  a trusted publisher's Ed25519 public key (PEM); may be repeated: the page's
                   release statement must be signed by one of them
  --product NAME   the product served: a signed page for another one is refused

For starting the update:
  --run            start the downloaded update once its signature is verified, and wait for it
                   to end

  --help, -h       print this and exit
  --version        print the program's name and version and exit

Exit status:
  0  the check ran its course (downloaded, declined or nothing newer), or help or the version
  1  the check failed (the page, the download or the start of the update); the reason is
     printed with the event (DownloadError REASON, CannotExecute REASON)
  2  wrong command line
  3  no display for the dialog
)";

struct Arguments {
  std::string url;
  std::string folder;
  std::string installed;
  std::string product;
  bool run = false;
  bool help = false;
  bool version = false;
  std::vector<platform::Ed25519PublicKey> trusted;
};

// Reads the arguments (UTF-8); an empty text on success, else what is wrong.
std::string Parse(const std::vector<std::string>& argv, Arguments& args) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argv.size();
    if (arg == "--help" || arg == "-h") {
      // Nothing after it is read: help never needs a display, a folder or a key.
      args.help = true;
      return {};
    }
    if (arg == "--version") {
      args.version = true;
      return {};
    }
    if (arg == "--run") {
      args.run = true;
    } else if (arg == "--installed" && hasValue) {
      args.installed = argv[++i];
    } else if (arg == "--product" && hasValue) {
      args.product = argv[++i];
    } else if (arg == "--trust" && hasValue) {
      const std::string& file = argv[++i];
      const auto keys = platform::LoadPublicKeysPemFile(file);
      if (keys.empty()) return "no Ed25519 public key in " + file;
      args.trusted.insert(args.trusted.end(), keys.begin(), keys.end());
    } else if (arg.starts_with("-")) {
      return "unknown or incomplete option " + std::string(arg);
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return "an info page URL and a folder are needed";
  args.url = positional[0];
  args.folder = positional[1];
  std::error_code error;
  const std::u8string folder(args.folder.begin(), args.folder.end());
  if (!std::filesystem::is_directory(folder, error)) return args.folder + " is not a folder";
  if (!args.folder.ends_with('/')) args.folder += '/';
  return {};
}

// One line, flushed at once, so that a reader sees each event as it comes.
void Print(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const std::string error = Parse(platform::ProgramArguments(argc, argv), args);
      !error.empty()) {
    std::cerr << "orvo-update-check: " << error << "\n" << kUsage;
    return 2;
  }
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  if (args.version) {
    std::cout << "orvo-update-check " << orvo::kProjectVersion << "\n";
    return 0;
  }
  const auto toolkit = platform::CreateLinkedToolkit();
  if (!toolkit) {
    std::cerr << "orvo-update-check: the update information dialog needs a display, and none "
                 "could be opened (is DISPLAY set?)\n";
    return 3;
  }
  if (args.trusted.empty()) {
    std::cerr << "orvo-update-check: no --trust key given: no release page is trusted, and "
                 "nothing is downloaded\n";
  }

  platform::Application().Initialize();
  TWebUpdate webUpdate(nullptr);
  UseInfoDialog(webUpdate);
  webUpdate.ProductInfo()->SetURL(args.url);
  if (!args.installed.empty()) webUpdate.ProductInfo()->SetVersion(args.installed);
  webUpdate.SetOptions(args.run ? TUpdateOptions{uoRunUpdate} : TUpdateOptions{});
  webUpdate.SetTrustedKeys(args.trusted);
  webUpdate.SetRequiredProduct(args.product);
  // Like the launcher, the host takes releases for its own platform only.
  webUpdate.SetRequiredPlatform(platform::BuildPlatform());

  bool failed = false;
  auto note = [](const char* name) { return [name](TObject*) { Print(name); }; };
  // A failure's event with its reason (the component's LastError).
  auto failure = [&failed, &webUpdate](const char* name) {
    return [&failed, &webUpdate, name](TObject*) {
      failed = true;
      const std::string& reason = webUpdate.LastError();
      Print(reason.empty() ? std::string(name) : std::string(name) + " " + reason);
    };
  };
  webUpdate.SetOnBeforeGetInfo(note("BeforeGetInfo"));
  webUpdate.SetOnAfterGetInfo(note("AfterGetInfo"));
  webUpdate.SetOnNoUpdateFound(note("NoUpdateFound"));
  webUpdate.SetOnDownloadError(failure("DownloadError"));
  webUpdate.SetOnCannotExecute(failure("CannotExecute"));
  webUpdate.SetOnUpdateAvailable(
      [](TObject*, const std::string& installed, const std::string& offered, bool&) {
        Print("UpdateAvailable " + installed + " " + offered);
      });
  webUpdate.SetOnBeforeShowInfo([&webUpdate](TObject*, bool&, bool&) {
    // The dialog is titled with the product the page offers.
    webUpdate.InfoCaption()->SetTitle(webUpdate.InfoProductName());
    Print("BeforeShowInfo");
  });
  webUpdate.SetOnAfterShowInfo([](TObject*, bool checkForUpdate) {
    Print(std::string("AfterShowInfo CheckForUpdate=") + (checkForUpdate ? "true" : "false"));
  });
  webUpdate.SetOnGetClientFileName([&](TObject*, std::string& file) {
    // Only the name's last component counts: the page cannot place the file elsewhere.
    file = args.folder + std::string(platform::LastPathComponent(webUpdate.InfoClientFileName()));
    Print("GetClientFileName " + file);
  });
  webUpdate.SetOnClientFileExists(
      [](TObject*, std::string& file, bool&) { Print("ClientFileExists " + file); });
  int percentShown = -1;
  webUpdate.SetOnBeforeDownload([&percentShown](TObject*, const std::string& file) {
    percentShown = -1;
    Print("BeforeDownload " + file);
  });
  // Progress once per whole percent of a known size (the transfer reports every read).
  webUpdate.SetOnDownload([&percentShown](TObject*, std::int32_t total, std::int32_t downloaded) {
    if (total <= 0) return;
    const int percent = static_cast<int>(std::int64_t{downloaded} * 100 / total);
    if (percent == percentShown) return;
    percentShown = percent;
    Print("Download " + std::to_string(percent) + "% (" + std::to_string(downloaded) + "/" +
          std::to_string(total) + ")");
  });
  bool downloadTried = false;
  webUpdate.SetOnAfterDownload([&](TObject*, const std::string& file) {
    downloadTried = true;
    Print("AfterDownload " + file);
  });

  webUpdate.CheckForUpdate();
  // A started update's private folder goes once it has ended: the host waits for that.
  while (webUpdate.RunningUpdates() > 0)
    platform::Application().HandleMessage();
  // What this check placed in the folder goes too (a file that stood there before is only
  // replaced with uoOverwrite, which this host never sets).
  if (downloadTried && webUpdate.Success()) {
    std::error_code ignored;
    const std::string& file = webUpdate.LocalFileName();
    std::filesystem::remove(std::u8string(file.begin(), file.end()), ignored);
  }
  // A transfer can also fail without a DownloadError (ended by an exception inside it).
  if (downloadTried && !webUpdate.Success() && !failed) {
    std::cerr << "orvo-update-check: the download failed: " << webUpdate.LastError() << "\n";
    failed = true;
  }
  return failed ? 1 : 0;
}
