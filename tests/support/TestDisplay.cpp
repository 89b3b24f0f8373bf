/*
 * Ties an X server and an optional private home to GoogleTest's global set-up and tear-down.
 * AddTestDisplay registers a single environment and keeps a plain pointer to it. TestDisplay and
 * TestHome go through that pointer and throw std::logic_error while what they would return does
 * not exist, which includes the time before set-up.
 */
#include "tests/support/TestDisplay.h"

#include <stdlib.h>

#include <memory>
#include <stdexcept>

#include "tests/support/Sandbox.h"

namespace testsupport {
namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  explicit DisplayEnvironment(TestDisplayOptions options) : options_(options) {}

  void SetUp() override {
    // Done before the display is made, so that processes started from then on with this
    // environment see the private home.
    if (options_.privateHome) {
      home_ = std::make_unique<Sandbox>();
      setenv("HOME", home_->Path().c_str(), 1);
      for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        unsetenv(name);
      setenv("GSETTINGS_BACKEND", "memory", 1);  // no desktop settings database written there
    }
    display_ = std::make_unique<XvfbDisplay>();
    if (options_.compositor) display_->SetCompositor(true);
  }

  void TearDown() override {
    // The reverse of SetUp: the home folder is removed only once the display is gone.
    display_.reset();
    home_.reset();
  }

  XvfbDisplay* Display() const { return display_.get(); }
  const Sandbox* Home() const { return home_.get(); }

 private:
  TestDisplayOptions options_;
  std::unique_ptr<Sandbox> home_;
  std::unique_ptr<XvfbDisplay> display_;
};

// Owned by GoogleTest once registered.
DisplayEnvironment* gEnvironment = nullptr;

}  // namespace

::testing::Environment* AddTestDisplay(TestDisplayOptions options) {
  if (gEnvironment != nullptr) throw std::logic_error("a test program has one display");
  gEnvironment = new DisplayEnvironment(options);
  return ::testing::AddGlobalTestEnvironment(gEnvironment);
}

XvfbDisplay& TestDisplay() {
  if (gEnvironment == nullptr || gEnvironment->Display() == nullptr)
    throw std::logic_error("no test display: AddTestDisplay registers it");
  return *gEnvironment->Display();
}

const std::filesystem::path& TestHome() {
  // Home() stays null without privateHome, even while the display runs.
  if (gEnvironment == nullptr || gEnvironment->Home() == nullptr)
    throw std::logic_error("no private home: AddTestDisplay({.privateHome = true}) makes it");
  return gEnvironment->Home()->Path();
}

}  // namespace testsupport
