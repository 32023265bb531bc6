/*
 * The setters don't compare values, so setting an equal one still notifies the view; a font
 * reports size, colour and alignment report looks.
 */
#include "platform/ui/TextStyle.h"

#include <utility>

namespace ui {

void TextStyle::setFont(graphics::Font font) {
  font_ = std::move(font);
  textStyleChanged(TextStyleChange::size);
}

void TextStyle::setTextColor(graphics::Color color) {
  textColor_ = color;
  textStyleChanged(TextStyleChange::looks);
}

void TextStyle::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  textStyleChanged(TextStyleChange::looks);
}

}  // namespace ui
