#pragma once

// What the display tests share: a headless Qt, plain colours and their pixels, pixel checks and
// snapshots for people to look at.

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/display/Renderer.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace displaytest {

using Rgba = std::array<int, 4>;

// Nothing in the display tests may reach a real window system. Called from a static initialiser
// of each test file, before any Qt object exists.
inline bool useHeadlessQt() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr graphics::Color kRed{1, 0, 0, 1};
constexpr graphics::Color kGreen{0, 1, 0, 1};
constexpr graphics::Color kBlue{0, 0, 1, 1};
constexpr Rgba kWhitePixel{255, 255, 255, 255};
constexpr Rgba kRedPixel{255, 0, 0, 255};
constexpr Rgba kGreenPixel{0, 255, 0, 255};
constexpr Rgba kBluePixel{0, 0, 255, 255};
constexpr Rgba kClearPixel{0, 0, 0, 0};

inline Rgba pixel(const QImage& image, int x, int y) {
  const QColor color = image.pixelColor(x, y);
  return {color.red(), color.green(), color.blue(), color.alpha()};
}

inline ::testing::AssertionResult pixelNear(const QImage& image, int x, int y, const Rgba& expected,
                                            int tolerance = 2) {
  const Rgba actual = pixel(image, x, y);
  for (size_t i = 0; i < 4; ++i) {
    if (std::abs(actual[i] - expected[i]) > tolerance) {
      return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << actual[0] << ", " << actual[1]
                                           << ", " << actual[2] << ", " << actual[3] << "), expected (" << expected[0]
                                           << ", " << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Next to the test binary in the build folder (wherever the test is started from).
inline void saveSnapshot(ui::View& root, graphics::Size size, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "snapshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(display::renderToPng(root, size, 2, folder / (name + ".png")));
}

}  // namespace displaytest
