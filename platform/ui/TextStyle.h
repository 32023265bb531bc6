#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/TextLayout.h"

namespace ui {

// The font, colour and alignment of the text a view shows, kept once for every such view (labels,
// text fields, text views). A setter stores its value and then tells the view what changed, so
// that each view keeps its own rule for what needs measuring again and what only needs painting.
// Main thread only, as the views that use it.
class TextStyle {
 public:
  virtual ~TextStyle() = default;

  // The system font of 17 points unless set.
  const graphics::Font& font() const { return font_; }
  void setFont(graphics::Font font);
  // Black unless set.
  const graphics::Color& textColor() const { return textColor_; }
  void setTextColor(graphics::Color color);
  // Natural unless set.
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);

 protected:
  enum class TextStyleChange {
    size,   // the text may take another size (the font)
    looks,  // only how it is painted (colour, alignment)
  };
  // Called after every setter, on the main thread.
  virtual void textStyleChanged(TextStyleChange change) = 0;

 private:
  graphics::Font font_;
  graphics::Color textColor_{0, 0, 0, 1};
  TextAlignment alignment_ = TextAlignment::natural;
};

}  // namespace ui
