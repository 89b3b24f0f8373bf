// The program entry: the launcher reads no argument of its own and hands all of them on to the
// main program. With a display the splash is a real window;
// without one the same launcher runs headless and does its whole job. ORVO_LAUNCHER_VERBOSE=1
// prints each step of the run on standard error.

#include <algorithm>
#include <string>

#include "launcher/Settings.h"
#include "launcher/Unit1.h"
#include "platform/DeferredToolkit.h"
#include "platform/Environment.h"
#include "platform/ToolkitLoader.h"
#include "platform/x11/X11Screen.h"

int main(int argc, char** argv) {
  TLauncherSettings settings;
  settings.mainArguments.assign(argv + std::min(argc, 1), argv + argc);
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) exe = "./OrvoLauncher";
  settings.appDir = exe.substr(0, exe.rfind('/') + 1);
  settings.launcherName = exe.substr(exe.rfind('/') + 1);
  // The GTK module lies beside the launcher. It is loaded only when the splash must come on
  // screen or an error must be shown: a run with no update due never loads it.
  std::unique_ptr<platform::TToolkit> toolkit =
      platform::DisplayAvailable()
          ? platform::CreateDeferredToolkit(
                [folder = settings.appDir] { return platform::LoadWindowedToolkit(folder); },
                platform::QueryX11ScreenSize)
          : platform::CreateHeadlessToolkit();

  settings.infoPageURL = launcher::InfoPageURL();
  settings.trustedKeys = platform::ParsePublicKeysPem(launcher::TrustedPublisherKeysPem());
  settings.connectTimeout = launcher::ConnectTimeoutSeconds();
  settings.stallTimeout = launcher::StallTimeoutSeconds();
  settings.pageDeadline = launcher::PageDeadlineSeconds();
  settings.minimumRate = launcher::MinimumRate();
  settings.rateWindow = launcher::RateWindowSeconds();
  settings.productName = launcher::ProductName();
  // A diagnostic switch only: each step of the run on standard error.
  settings.verbose = platform::EnvironmentFlag("ORVO_LAUNCHER_VERBOSE");

  RunLauncher(*toolkit, platform::Application(), std::move(settings));
  return 0;
}
