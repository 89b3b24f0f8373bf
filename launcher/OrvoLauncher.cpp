// The program entry: the launcher reads no argument of its own and hands all of them on to the
// main program. With a display the splash is a real window;
// without one the same launcher runs headless and does its whole job. ORVO_LAUNCHER_VERBOSE=1
// prints each step of the run on standard error, ORVO_LAUNCHER_LOG=FILE appends them to FILE.

#include <string>

#include "launcher/Settings.h"
#include "launcher/Unit1.h"
#include "platform/Environment.h"
#include "platform/ProgramToolkit.h"

int main(int argc, char** argv) {
  TLauncherSettings settings;
  settings.mainArguments = platform::ProgramArguments(argc, argv);
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) exe = std::string("./") + launcher::kLauncherProgram;
  settings.appDir = exe.substr(0, exe.rfind('/') + 1);
  settings.launcherName = exe.substr(exe.rfind('/') + 1);
  // The system's windows, made only when something must be shown; none at all without a display.
  std::unique_ptr<platform::TToolkit> toolkit = platform::CreateProgramToolkit(settings.appDir);

  settings.infoPageURL = launcher::InfoPageURL();
  settings.trustedKeys = platform::ParsePublicKeysPem(launcher::TrustedPublisherKeysPem());
  settings.connectTimeout = launcher::ConnectTimeoutSeconds();
  settings.stallTimeout = launcher::StallTimeoutSeconds();
  settings.pageDeadline = launcher::PageDeadlineSeconds();
  settings.minimumRate = launcher::MinimumRate();
  settings.rateWindow = launcher::RateWindowSeconds();
  settings.productName = launcher::ProductName();
  // Diagnostics only: each step of the run on standard error, or appended to a file (a launcher
  // started from a desktop has no standard error that anyone reads).
  settings.verbose = platform::EnvironmentFlag("ORVO_LAUNCHER_VERBOSE");
  settings.logFile = platform::EnvironmentValue("ORVO_LAUNCHER_LOG");

  return RunLauncher(*toolkit, platform::Application(), std::move(settings));
}
