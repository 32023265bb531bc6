#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ui {

namespace {

graphics::Size roundedUp(graphics::Size size) {
  return {std::ceil(size.width - 1e-9), std::ceil(size.height - 1e-9)};
}

}  // namespace

void Label::textChanged() {
  invalidateIntrinsicContentSize();
  looksChanged();
}

void Label::looksChanged() {
  ++generation_;
  setNeedsDisplay();
}

void Label::setText(std::string text) {
  text_ = AttributedString(std::move(text));
  textChanged();
}

void Label::setAttributedText(AttributedString text) {
  text_ = std::move(text);
  textChanged();
}

void Label::textStyleChanged(TextStyleChange change) {
  if (change == TextStyleChange::size) {
    textChanged();
  } else {
    looksChanged();
  }
}

void Label::setNumberOfLines(int lines) {
  numberOfLines_ = std::max(lines, 0);
  textChanged();
}

void Label::setLineBreakMode(LineBreakMode mode) {
  lineBreakMode_ = mode;
  textChanged();
}

void Label::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  looksChanged();
}

void Label::setHighlightedTextColor(std::optional<graphics::Color> color) {
  highlightedTextColor_ = color;
  looksChanged();
}

void Label::setEnabled(bool enabled) {
  enabled_ = enabled;
  looksChanged();
}

void Label::setAdjustsFontSizeToFitWidth(bool adjusts) {
  adjustsFontSize_ = adjusts;
  looksChanged();
}

void Label::setMinimumScaleFactor(double factor) {
  minimumScaleFactor_ = std::clamp(std::isfinite(factor) ? factor : 0.0, 0.0, 1.0);
  looksChanged();
}

void Label::setPreferredMaxLayoutWidth(double width) {
  preferredMaxLayoutWidth_ = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
  textChanged();
}

TextLayout Label::layoutFor(double width, const graphics::Font& font) const {
  // Layout passes and paints ask again and again for the same few widths; measuring is the
  // expensive part, so the last layouts are kept until something that shapes them changes.
  // Held weakly: a measurer swapped out and freed must not match a new one at its address.
  const std::shared_ptr<const graphics::TextMeasurer> measurer = graphics::TextMeasurer::current();
  for (const auto& cached : layoutCache_) {
    if (cached.generation == generation_ && cached.measurer.lock() == measurer && cached.width == width &&
        cached.font == font) {
      return cached.layout;
    }
  }
  TextLayout layout(text_, font, textColor(), {width, numberOfLines_, lineBreakMode_, textAlignment()});
  layoutCache_[nextCacheSlot_] = {generation_, measurer, width, font, layout};
  nextCacheSlot_ = (nextCacheSlot_ + 1) % layoutCache_.size();
  return layout;
}

graphics::Size Label::intrinsicContentSize() const {
  double width = TextLayout::unbounded;
  if (numberOfLines_ != 1) {
    if (preferredMaxLayoutWidth_ > 0) {
      width = preferredMaxLayoutWidth_;
    } else if (bounds().size.width > 0) {
      width = bounds().size.width;
    }
  }
  intrinsicWidth_ = width;
  return roundedUp(layoutFor(width, font()).size());
}

graphics::Size Label::intrinsicContentSizeForWidth(double width) const {
  if (numberOfLines_ == 1 || preferredMaxLayoutWidth_ > 0) return intrinsicContentSize();
  return roundedUp(layoutFor(width > 0 ? width : TextLayout::unbounded, font()).size());
}

graphics::Size Label::sizeThatFits(graphics::Size size) const {
  const double width = numberOfLines_ != 1 && size.width > 0 ? size.width : TextLayout::unbounded;
  return roundedUp(layoutFor(width, font()).size());
}

void Label::sizeToFit() {
  setFrame({frame().origin, sizeThatFits(bounds().size)});
}

void Label::layoutSubviews() {
  View::layoutSubviews();
  // A multi-line label without a preferred width wraps its intrinsic size at its own width.
  if (numberOfLines_ != 1 && preferredMaxLayoutWidth_ <= 0 && intrinsicWidth_ >= 0 && bounds().size.width > 0 &&
      bounds().size.width != intrinsicWidth_) {
    invalidateIntrinsicContentSize();
  }
}

Label::DrawnText Label::drawnText() const {
  const graphics::Rect& bounds = View::bounds();
  DrawnText drawn;
  // A label that has no width yet shows nothing (not a lone ellipsis).
  if (!(bounds.size.width > 0)) return drawn;
  if (adjustsFontSize_ && numberOfLines_ == 1 && minimumScaleFactor_ > 0 && minimumScaleFactor_ < 1) {
    const double natural = layoutFor(TextLayout::unbounded, font()).size().width;
    if (natural > bounds.size.width && natural > 0) {
      const auto scaledText = [&](double scale) {
        AttributedString scaled = text_.withDefaults(font(), textColor());
        scaled.modifyAttributes(0, scaled.string().size(),
                                [scale](TextAttributes& a) { a.font = a.font->withSize(a.font->size() * scale); });
        return scaled;
      };
      double scale = std::max(minimumScaleFactor_, bounds.size.width / natural);
      AttributedString scaled = scaledText(scale);
      // A font's widths do not follow its size exactly: hinted advances move in steps, so a text
      // scaled by the ratio of the widths may still be a little too wide and lose its end to an
      // ellipsis. Scale down again by what is left over, by at least half a point each time, a few
      // times at most.
      const double halfPoint = font().size() > 0 ? 0.5 / font().size() : 0;
      for (int attempt = 0; attempt < 4 && scale > minimumScaleFactor_; ++attempt) {
        const double width = TextLayout(scaled, font(), textColor(), {TextLayout::unbounded, 1, lineBreakMode_,
                                                                      textAlignment()})
                                 .size()
                                 .width;
        if (width <= bounds.size.width || width <= 0) break;
        scale = std::max(minimumScaleFactor_, std::min(scale * bounds.size.width / width, scale - halfPoint));
        scaled = scaledText(scale);
      }
      drawn.layout = TextLayout(scaled, font(), textColor(), {bounds.size.width, 1, lineBreakMode_, textAlignment()});
    }
  }
  if (drawn.layout.lines().empty()) drawn.layout = layoutFor(bounds.size.width, font());
  if (highlighted_ && highlightedTextColor_) {
    drawn.layout.mapColors([&](const graphics::Color&) { return *highlightedTextColor_; });
  }
  if (!enabled_) {
    drawn.layout.mapColors([](graphics::Color color) {
      color.alpha *= disabledAlphaFactor;
      return color;
    });
  }
  drawn.origin = {bounds.origin.x, bounds.origin.y + (bounds.size.height - drawn.layout.size().height) / 2};
  return drawn;
}

}  // namespace ui
