#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextStyle.h"
#include "platform/ui/View.h"

namespace ui {

// A read-only text view: plain or attributed text in one or more lines, vertically centred in its
// bounds and placed horizontally by its alignment. Its intrinsic content size is the text's size
// (rounded up to whole points): on one line when numberOfLines is 1, otherwise wrapped at
// preferredMaxLayoutWidth, or at its own width once it has one. Every change asks for display and
// invalidates the intrinsic size. Main thread only.
class Label : public View, public TextStyle {
 public:
  // Text of a disabled label is drawn at this fraction of its colours' alpha.
  static constexpr double disabledAlphaFactor = 0.5;

  Label() = default;
  explicit Label(const graphics::Rect& frame) : View(frame) {}
  static std::shared_ptr<Label> make(const graphics::Rect& frame = {}) { return std::make_shared<Label>(frame); }

  // The attributed text's characters.
  const std::string& text() const { return text_.string(); }
  // Plain text: drops any attributes, so the text shows in the label's font and colour.
  void setText(std::string text);
  // Setting it also sets `text`; attributes it leaves unset take the label's font and colour.
  const AttributedString& attributedText() const { return text_; }
  void setAttributedText(AttributedString text);

  // 1 unless set; 0 allows any number of lines.
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int lines);
  // truncateTail unless set.
  LineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(LineBreakMode mode);

  // While highlighted the whole text is drawn in the highlighted colour, when one is set.
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  const std::optional<graphics::Color>& highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<graphics::Color> color);
  // A disabled label draws its text dimmed.
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // On one line, a text wider than the bounds is drawn in a smaller font, down to the font's
  // size times minimumScaleFactor (0 unless set: no shrinking), before it is truncated.
  bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
  void setAdjustsFontSizeToFitWidth(bool adjusts);
  double minimumScaleFactor() const { return minimumScaleFactor_; }
  void setMinimumScaleFactor(double factor);

  // The width a multi-line label wraps at for its intrinsic size; 0 (the default) means its own
  // width when it has one.
  double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
  void setPreferredMaxLayoutWidth(double width);

  graphics::Size intrinsicContentSize() const override;
  // The size the text needs within `size`: a multi-line label wraps at size.width (no limit when
  // it is 0 or less) and stops at numberOfLines; rounded up to whole points.
  graphics::Size sizeThatFits(graphics::Size size) const;
  // Resizes the label to sizeThatFits of its current size, keeping its frame's origin.
  void sizeToFit();

  // The text as it is drawn in the current bounds: its lines (colours already changed for the
  // highlighted or disabled state, the font already shrunk when it adjusts) and the top-left
  // corner of their box in the bounds.
  struct DrawnText {
    TextLayout layout;
    graphics::Point origin;
  };
  DrawnText drawnText() const;

  std::type_index contentType() const override { return typeid(Label); }
  void layoutSubviews() override;

 protected:
  void textStyleChanged(TextStyleChange change) override;

 private:
  // A multi-line label without a preferred width wraps at `width` (unbounded when 0 or less).
  graphics::Size intrinsicContentSizeForWidth(double width) const override;
  TextLayout layoutFor(double width, const graphics::Font& font) const;
  void textChanged();
  void looksChanged();

  AttributedString text_;
  int numberOfLines_ = 1;
  LineBreakMode lineBreakMode_ = LineBreakMode::truncateTail;
  bool highlighted_ = false;
  std::optional<graphics::Color> highlightedTextColor_;
  bool enabled_ = true;
  bool adjustsFontSize_ = false;
  double minimumScaleFactor_ = 0;
  double preferredMaxLayoutWidth_ = 0;
  // The width the last intrinsic size of a multi-line label wrapped at, so that a change of
  // width invalidates it.
  mutable double intrinsicWidth_ = -1;
  struct CachedLayout {
    unsigned generation = ~0u;
    std::weak_ptr<const graphics::TextMeasurer> measurer;
    double width = 0;
    graphics::Font font;
    TextLayout layout;
  };
  // Bumped by every change that shapes the text's layout or looks.
  unsigned generation_ = 0;
  mutable std::array<CachedLayout, 2> layoutCache_;
  mutable std::size_t nextCacheSlot_ = 0;
};

using LabelPtr = std::shared_ptr<Label>;

}  // namespace ui
