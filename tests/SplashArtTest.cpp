// The splash background's drawing program run as a process: its command line, and the product's
// name drawn whole inside its room on the card, however long the name is.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "orvo/ProgramVersion.h"
#include "tests/support/Pictures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using testsupport::Sandbox;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs make-splash-background in the sandbox with its output in files.
Outcome Draw(const Sandbox& sandbox, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c",
                                   "cd \"$1\" && shift && exec \"$0\" \"$@\" >.out 2>.err",
                                   ORVO_MAKE_SPLASH, sandbox.Dir()};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome run;
  run.code = testsupport::RunProgram(argv);
  run.out = sandbox.Read(".out");
  run.err = sandbox.Read(".err");
  return run;
}

// The name's room on the card: right of the logo, above the status line at y 60, and no further
// right than the abort button's right edge.
constexpr int kRoomLeft = 190, kRoomTop = 14, kRoomRight = 358, kRoomBottom = 60;

struct Extent {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // right, bottom: exclusive
  bool Empty() const { return right < 0; }
};

// Where two pictures of the same size differ.
Extent Difference(const TBitmap32& a, const TBitmap32& b) {
  Extent extent;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (a.Pixel(x, y) == b.Pixel(x, y)) continue;
      extent.left = std::min(extent.left, x);
      extent.top = std::min(extent.top, y);
      extent.right = std::max(extent.right, x + 1);
      extent.bottom = std::max(extent.bottom, y + 1);
    }
  }
  return extent;
}

TEST(SplashArt, SaysWhatItIsAndRefusesOptionsItDoesNotKnow) {
  Sandbox sandbox;
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;  // how the output starts
    std::string err;  // a part of the errors; empty: none
  } cases[] = {
      {{"--help"}, 0, "usage: make-splash-background [--product NAME] OUTPUT.png", ""},
      {{"--version"}, 0, std::string("make-splash-background ") + orvo::kProjectVersion + "\n", ""},
      {{"--frobnicate", "out.png"}, 2, "", "unexpected argument \"--frobnicate\""},
      {{"-x.png"}, 2, "", "unexpected argument \"-x.png\""},
      {{"--product"}, 2, "", "unexpected argument \"--product\""},
      {{}, 2, "", "no OUTPUT.png given"},
      {{"a.png", "b.png"}, 2, "", "unexpected argument \"b.png\""},
      {{"none/out.png"}, 1, "", "cannot write none/out.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Outcome run = Draw(sandbox, c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(run.err.starts_with("make-splash-background: ")) << run.err;
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.code == 2) {
      EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
    }
  }
  // Nothing was written: above all no picture named like an option.
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.Dir()))
    if (!entry.path().filename().string().starts_with(".")) written.push_back(entry.path());
  EXPECT_EQ(written, std::vector<std::string>{});
}

TEST(SplashArt, DrawsTheWholeNameInsideItsRoomHoweverLong) {
  Sandbox sandbox;
  ASSERT_EQ(Draw(sandbox, {"--product", "", "blank.png"}).code, 0);
  const TBitmap32 blank = testsupport::ReadPng(sandbox.File("blank.png"));
  ASSERT_EQ(blank.Width(), 380);
  ASSERT_EQ(blank.Height(), 222);

  const struct {
    std::string name;
    int lines;  // how many lines of text the name takes
  } cases[] = {
      {"Orvo Command", 1},
      {"Acme Notes Professional", 2},
      {"Acme Notes Professional Enterprise Edition", 2},
      {"Acmenotesprofessionaledition", 1},
  };
  int singleLineHeight = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Draw(sandbox, {"--product", c.name, "named.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Extent text = Difference(blank, testsupport::ReadPng(sandbox.File("named.png")));
    ASSERT_FALSE(text.Empty());
    EXPECT_GE(text.left, kRoomLeft);
    EXPECT_GE(text.top, kRoomTop);
    // A name cut by the card's or the picture's edge reaches past the room.
    EXPECT_LE(text.right, kRoomRight);
    EXPECT_LE(text.bottom, kRoomBottom);
    const int height = text.bottom - text.top;
    if (c.name == "Orvo Command") singleLineHeight = height;
    if (c.lines == 2) {
      EXPECT_GT(height, singleLineHeight) << "one line where two were expected";
    } else {
      EXPECT_LE(height, singleLineHeight) << "more than one line";
    }
  }
}

}  // namespace
