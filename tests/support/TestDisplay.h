#pragma once
// The X server of a GUI test program: one XvfbDisplay for all its tests, started before the
// first and stopped after the last. GTK opens its display once per process, so a program cannot
// have two in turn.
//
// A test program registers it once, at namespace scope:
//
//   const auto* const kDisplay = testsupport::AddTestDisplay({.compositor = true});
//
// and reaches it in its tests with TestDisplay().

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/XvfbDisplay.h"

namespace testsupport {

struct TestDisplayOptions {
  // xcompmgr runs from the start (tests may still switch it with SetCompositor).
  bool compositor = false;
  // HOME is a sandbox folder of the program's own, with no XDG_* folders and the memory
  // settings backend, so that anything a toolkit or a browser would store for the user lands
  // there and goes with it.
  bool privateHome = false;
};

// Registers the display with GoogleTest; call once per program.
::testing::Environment* AddTestDisplay(TestDisplayOptions options = {});

// The display while the program's tests run.
XvfbDisplay& TestDisplay();
// The private home folder (TestDisplayOptions::privateHome).
const std::filesystem::path& TestHome();

}  // namespace testsupport
