#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

namespace graphics {

// Measures one line of text in a font, in points. Labels and buttons size themselves through
// `current()`, which measures with the installed fonts; headless tests of the layers above
// install a fixed-advance measurer so that their sizes do not depend on the machine's fonts.
// Measuring is safe from any thread; the measurer is swapped on the main thread.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // The advance width of the text and the font's line height.
  virtual Size measure(const std::string& text, const Font& font) const = 0;
  // The distance from the top of a line to its baseline.
  virtual double ascent(const Font& font) const = 0;

  static std::shared_ptr<const TextMeasurer> current();
  // Null puts back the font measurer.
  static void setCurrent(std::shared_ptr<const TextMeasurer> measurer);
  // Installs a FixedAdvanceTextMeasurer with that advance per character, in ems.
  static void useFixedAdvance(double advance = 0.5);
};

// Measures with the installed fonts (QFontMetricsF at 72 dpi, so one point is one pixel of a
// scale-1 image, as graphics::Image draws text). Screens measure the same titles at every layout
// pass and paint: short texts' sizes are kept (a bounded number of them) and answered from there.
class FontTextMeasurer : public TextMeasurer {
 public:
  // Texts longer than this (in bytes) are measured every time, so that long ones do not fill the
  // memory; this many answers at most are kept (sizes, and apart from them fonts' ascents), all
  // dropped when it is reached.
  static constexpr size_t kKeptTextBytes = 256;
  static constexpr size_t kKeptAnswers = 4096;

  FontTextMeasurer();
  ~FontTextMeasurer() override;
  Size measure(const std::string& text, const Font& font) const override;
  double ascent(const Font& font) const override;
  // How many answers are kept now, of sizes or of ascents, whichever more (for tests).
  size_t keptAnswers() const;

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// Every character (code point) advances `advance` times the font size; a line is 1.2 times the
// size high with its baseline at 0.8 times the size. Bold does not widen text.
class FixedAdvanceTextMeasurer : public TextMeasurer {
 public:
  explicit FixedAdvanceTextMeasurer(double advance = 0.5) : advance_(advance) {}
  Size measure(const std::string& text, const Font& font) const override;
  double ascent(const Font& font) const override;

 private:
  double advance_;
};

}  // namespace graphics
