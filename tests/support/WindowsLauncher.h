#pragma once
// The Windows launcher of the cross build (ORVO_WINDOWS_BUILD), laid out in the sandbox like the
// Linux one and run under Wine, with the tests' programs built for Windows in its folder.

#include "tests/support/LauncherFixture.h"

namespace testsupport {

// While it lives, the tests' programs are the Windows builds (tests/support/TestProgram.h).
struct WindowsTestPrograms {
  WindowsTestPrograms();
  ~WindowsTestPrograms();
  WindowsTestPrograms(const WindowsTestPrograms&) = delete;
  WindowsTestPrograms& operator=(const WindowsTestPrograms&) = delete;
};

// First the programs, then the launcher folder that holds them. A test ends with the Wine prefix's
// server stopped, and with it every Wine program that the test started (tests of the prefix run
// one at a time).
class WindowsLauncherTest : private WindowsTestPrograms, public LauncherProgramTest {
 public:
  WindowsLauncherTest();
  ~WindowsLauncherTest() override;
  WindowsLauncherTest(const WindowsLauncherTest&) = delete;
  WindowsLauncherTest& operator=(const WindowsLauncherTest&) = delete;
};

}  // namespace testsupport
