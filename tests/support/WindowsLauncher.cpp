/*
 * Switches the test programs to their Windows builds and hands the fixture the launcher with its
 * Wine runner; at the end the Wine server stops before the native programs return.
 */
#include "tests/support/WindowsLauncher.h"

#include "tests/support/XvfbDisplay.h"
#include "webupdate/UpdateFileRules.h"

namespace testsupport {

WindowsTestPrograms::WindowsTestPrograms() {
  UseTestPrograms(ORVO_WINDOWS_TEST_PROGRAMS, ".exe");
}

WindowsTestPrograms::~WindowsTestPrograms() {
  UseNativeTestPrograms();
}

WindowsLauncherTest::WindowsLauncherTest()
    : LauncherProgramTest({.program = ORVO_WINDOWS_LAUNCHER,
                           .fileName = launcher::kLauncherProgramExe,
                           .background = ORVO_WINDOWS_BACKGROUND,
                           .toolkitModule = "",
                           .runner = {ORVO_WINE_RUN}}) {}

WindowsLauncherTest::~WindowsLauncherTest() {
  // A non-fatal expectation, so the base destructors still run when the stop fails.
  EXPECT_EQ(RunProgram({ORVO_WINE_RUN, "--stop"}), 0) << "the Wine server did not stop";
}

}  // namespace testsupport
