#include "tests/support/WindowsLauncher.h"

namespace testsupport {

WindowsTestPrograms::WindowsTestPrograms() {
  UseTestPrograms(ORVO_WINDOWS_TEST_PROGRAMS, ".exe");
}

WindowsTestPrograms::~WindowsTestPrograms() {
  UseNativeTestPrograms();
}

WindowsLauncherTest::WindowsLauncherTest()
    : LauncherProgramTest({.program = ORVO_WINDOWS_LAUNCHER,
                           .fileName = "OrvoLauncher.exe",
                           .background = ORVO_WINDOWS_BACKGROUND,
                           .toolkitModule = "",
                           .runner = {ORVO_WINE_RUN}}) {}

}  // namespace testsupport
