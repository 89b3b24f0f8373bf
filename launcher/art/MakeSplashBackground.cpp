// Draws the splash background: a card with soft, partly transparent edges and a shadow, a logo,
// the product's name, room for the status line at (190, 60), and an "Abort" button exactly over
// the abort zone (x 261..357, y 179..201). Usage: see kUsage.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/ProgramVersion.h"
#include "platform/Bitmap32.h"
#include "platform/TextRenderer.h"

namespace {

constexpr const char* kUsage = R"(usage: make-splash-background [--product NAME] OUTPUT.png
       make-splash-background --help | --version

Draws the launcher's splash background (380 x 222 pixels, RGBA) into OUTPUT.png, with the
product's NAME on the card (default "Orvo Command"). A long name is set smaller, or on two
lines, so that it fits the card whole.

Exit status: 0 written, 1 the file cannot be written, 2 wrong command line.
)";

constexpr int kWidth = 380;
constexpr int kHeight = 222;
constexpr double kCardInset = 9;  // the shadow's room
constexpr double kCardRadius = 16;

struct Rgba {
  double r, g, b, a;  // straight (not premultiplied), 0..1
};

// Signed distance from (x, y) to a rounded rectangle: negative inside.
double RoundedBoxDistance(double x, double y, double left, double top, double right, double bottom,
                          double radius) {
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return std::hypot(x - cx, y - cy) - radius;
}

// `top` laid over `bottom` (both straight alpha).
Rgba Over(Rgba top, Rgba bottom) {
  const double a = top.a + bottom.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

double Coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

Rgba PixelAt(int px, int py) {
  const double x = px + 0.5, y = py + 0.5;
  Rgba pixel{0, 0, 0, 0};

  // A soft shadow below the card, fading to nothing.
  const double shadow = RoundedBoxDistance(x, y - 3, kCardInset, kCardInset, kWidth - kCardInset,
                                           kHeight - kCardInset, kCardRadius);
  if (shadow < kCardInset)
    pixel = {0.05, 0.08, 0.15, 0.45 * std::pow(1 - std::max(shadow, 0.0) / kCardInset, 2)};

  // The card: a light vertical gradient, slightly translucent, with an anti-aliased edge.
  const double card = RoundedBoxDistance(x, y, kCardInset, kCardInset, kWidth - kCardInset,
                                         kHeight - kCardInset, kCardRadius);
  const double t = y / kHeight;
  pixel = Over({0.98 - 0.07 * t, 0.985 - 0.05 * t, 1.0 - 0.03 * t, 0.94 * Coverage(card)}, pixel);

  // The logo: a blue disc with a white ring.
  const double disc = std::hypot(x - 92, y - 96) - 50;
  pixel = Over({0.12, 0.38 + 0.2 * (1 - t), 0.78, Coverage(disc)}, pixel);
  const double ring = std::abs(std::hypot(x - 92, y - 96) - 28) - 7;
  pixel = Over({1, 1, 1, 0.95 * Coverage(ring)}, pixel);

  // A thin rule under the status line's place.
  if (y > 86 && y < 88 && x > 190 && x < 350) pixel = Over({0.55, 0.62, 0.72, 0.5}, pixel);

  // The abort button, covering x 261..357 and y 179..201 exactly.
  const double button = RoundedBoxDistance(x, y, 261, 179, 358, 202, 5);
  pixel = Over({0.80, 0.24, 0.22, Coverage(button)}, pixel);
  return pixel;
}

std::uint32_t Word(const Rgba& p) {
  auto channel = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return channel(p.a) << 24 | channel(p.r) << 16 | channel(p.g) << 8 | channel(p.b);
}

// An 8-bit RGBA PNG of straight words, written with zlib alone: the picture is drawn on each
// system the launcher is built for, and libpng is not there for all of them (Windows).
bool WritePng(const char* path, const TBitmap32& picture) {
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < picture.Height(); ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < picture.Width(); ++x) {
      const std::uint32_t word = picture.Pixel(x, y);
      for (const int shift : {16, 8, 0, 24})
        rows.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) !=
      Z_OK)
    return false;
  packed.resize(packedSize);

  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (const int shift : {24, 16, 8, 0})
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    put32(file, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    put32(file, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(picture.Width()));
  put32(header, static_cast<std::uint32_t>(picture.Height()));
  header.insert(header.end(),
                {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});

  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

// The name's room on the card: right of the logo, above the status line, and no further right
// than the abort button. A name is drawn whole within it.
constexpr int kNameLeft = 190;
constexpr int kNameRight = 358;
constexpr int kNameMiddle = 39;  // the vertical middle of the name's line (or its two lines)
constexpr int kNameSize = 13;    // points, when the name fits at that size
constexpr int kSmallestTwoLineSize = 7;
constexpr int kSmallestSize = 6;

// The height of a line of text at `size` points (96 dpi), with the font's usual leading.
int LineHeight(int size) {
  return static_cast<int>(std::lround(size * 96.0 / 72.0 * 1.25));
}

struct NameLayout {
  int size = kNameSize;
  std::vector<std::string> lines;
};

// The largest size at which `name` fits the room: on one line, else on two lines split at the
// blank that balances them best, else on one line in a small size. A single word too wide even
// at the smallest size keeps as much of it as fits, with "..." after it.
NameLayout FitName(TextRenderer& text, TBitmap32& picture, const std::string& name) {
  const auto width = [&](int size, std::string_view line) {
    picture.Font() = {"Verdana", size, true};
    return text.TextWidth(picture, line);
  };
  constexpr int kRoom = kNameRight - kNameLeft;
  for (int size = kNameSize; size >= kSmallestTwoLineSize + 2; --size)
    if (width(size, name) <= kRoom) return {size, {name}};
  for (int size = kNameSize - 2; size >= kSmallestTwoLineSize; --size) {
    NameLayout best;
    int bestWidth = kRoom + 1;
    for (std::size_t blank = name.find(' '); blank != std::string::npos;
         blank = name.find(' ', blank + 1)) {
      std::string first = name.substr(0, blank), second = name.substr(blank + 1);
      const int wider = std::max(width(size, first), width(size, second));
      if (wider < bestWidth) {
        bestWidth = wider;
        best = {size, {std::move(first), std::move(second)}};
      }
    }
    if (!best.lines.empty()) return best;
  }
  for (int size = kSmallestTwoLineSize + 1; size >= kSmallestSize; --size)
    if (width(size, name) <= kRoom) return {size, {name}};
  std::string cut = name;
  while (!cut.empty() && width(kSmallestSize, cut + "...") > kRoom)
    cut.pop_back();
  return {kSmallestSize, {cut + "..."}};
}

void DrawName(TextRenderer& text, TBitmap32& picture, const std::string& name) {
  const NameLayout layout = FitName(text, picture, name);
  picture.Font() = {"Verdana", layout.size, true};
  const int lineHeight = LineHeight(layout.size);
  int y = kNameMiddle - lineHeight * static_cast<int>(layout.lines.size()) / 2;
  for (const std::string& line : layout.lines) {
    text.RenderText(picture, kNameLeft, y, line, platform::Color32(30, 60, 110));
    y += lineHeight;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The product's name is drawn on the card; a publisher brands the splash with it (or draws
  // a picture of its own of the same size, with its abort button over the same zone).
  std::string product = "Orvo Command";
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("make-splash-background %s\n", orvo::kProjectVersion);
      return 0;
    }
    if (arg == "--product" && i + 1 < argc) {
      product = argv[++i];
    } else if (arg.starts_with("-") || output != nullptr) {
      // Never a file named like an option: "--help" once wrote a picture of that name.
      std::fprintf(stderr, "make-splash-background: unexpected argument \"%s\"\n%s", argv[i],
                   kUsage);
      return 2;
    } else {
      output = argv[i];
    }
  }
  if (output == nullptr) {
    std::fprintf(stderr, "make-splash-background: no OUTPUT.png given\n%s", kUsage);
    return 2;
  }
  // Straight (not premultiplied) words: this picture goes to a PNG file.
  TBitmap32 picture;
  picture.SetSize(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      picture.SetPixel(x, y, Word(PixelAt(x, y)));

  // Text blends only the colour channels, which suits straight colours on opaque areas.
  TextRenderer text;
  DrawName(text, picture, product);
  picture.Font() = {"Verdana", 9, true};
  const int labelWidth = text.TextWidth(picture, "Abort");
  text.RenderText(picture, 261 + (97 - labelWidth) / 2, 183, "Abort",
                  platform::Color32(255, 255, 255));

  if (!WritePng(output, picture)) {
    std::fprintf(stderr, "make-splash-background: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
