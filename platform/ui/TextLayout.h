#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/AttributedString.h"

namespace ui {

// Natural and justified place lines as left does (the app's text runs left to right).
enum class TextAlignment { left, center, right, natural, justified };

// How text that does not fit is broken and cut. Every mode wraps at words for all lines but the
// last one allowed; only a word wider than the line is broken between characters. charWrap wraps
// at words too: on a desktop's wide fonts a character break cut names and words in two ("Ultra
// H / D"). On the last allowed line the clip mode lets the text run on (the view clips it), the
// truncating modes replace the part that does not fit with "…", and the wrapping modes drop what
// follows.
enum class LineBreakMode { wordWrap, charWrap, clip, truncateHead, truncateTail, truncateMiddle };

// Attributed text broken into lines for a width, measured with graphics::TextMeasurer::current().
// Views size themselves from it and the display layer paints exactly its runs at their places, so
// the headless sizes and the painted text agree. A value; computing one measures text, so views
// make it when their text or width changes, not per frame.
class TextLayout {
 public:
  static constexpr double unbounded = std::numeric_limits<double>::infinity();

  struct Run {
    std::string text;
    graphics::Font font;
    graphics::Color color;
    UnderlineStyle underline = UnderlineStyle::none;
    std::optional<graphics::Color> backgroundColor;
    double kern = 0;
    double x = 0;  // from the left of the layout's box
    double width = 0;
    // Where the run's text starts in the laid-out text, in bytes; npos for an inserted ellipsis.
    std::size_t begin = std::string::npos;
  };
  struct Line {
    std::vector<Run> runs;
    double y = 0;         // top, from the top of the layout
    double height = 0;    // the tallest font's line height
    double baseline = 0;  // from the line's top
    double width = 0;
    double x = 0;  // where the line starts (its alignment offset)
    // The bytes of the laid-out text the line covers (with the spaces it ends at, without its
    // line break).
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct Options {
    double width = unbounded;  // the box lines break at and align in
    int numberOfLines = 0;     // 0: as many as needed
    LineBreakMode lineBreakMode = LineBreakMode::wordWrap;
    TextAlignment alignment = TextAlignment::left;
  };

  TextLayout() = default;
  // Unset fonts and colours in the text take `font` and `color`. Explicit line breaks ("\n")
  // always start a new line; an empty text has no lines.
  TextLayout(const AttributedString& text, const graphics::Font& font, const graphics::Color& color,
             const Options& options);

  const std::vector<Line>& lines() const { return lines_; }
  // The widest line and the lines' total height (exact, not rounded).
  graphics::Size size() const { return size_; }
  // Whether text was cut or dropped to keep within the lines allowed.
  bool isTruncated() const { return truncated_; }

  // Where a text cursor before the byte `index` stands: its x and the line it is on (the last
  // line whose text starts at or before it); nullopt when there are no lines.
  struct Caret {
    double x = 0;
    std::size_t line = 0;
  };
  std::optional<Caret> caret(std::size_t index) const;
  // The x of a caret before the byte `index` on line `line` (at the line's start before its text,
  // at its last run's end after it): where a selection starts or ends on that line.
  double caretX(std::size_t line, std::size_t index) const;
  // The byte index (a code point boundary of the laid-out text) whose caret stands nearest to
  // `point`, from the layout's top-left: on the line at its height (the first above the lines, the
  // last below them), at the line's start left of it and at its end right of it. The end of a
  // line that wrapped is before the spaces it broke at, so that the caret stays on that line.
  // 0 when there are no lines.
  std::size_t index(graphics::Point point) const;

  // Changes every run's colour (a view's state colours; colours do not change the layout).
  void mapColors(const std::function<graphics::Color(const graphics::Color&)>& change);

 private:
  std::vector<Line> lines_;
  graphics::Size size_;
  bool truncated_ = false;
};

}  // namespace ui
