/*
 * Shows a title, an image and a background that depend on the control's state. The setters keep
 * values in maps keyed by state and call `refreshLooks`, which looks up what fits the current
 * state and hands it to the label and the image view. State changes take the same path.
 * `layoutSubviews` later places the two views, using the sizes of what they show at that moment,
 * so the looks must be refreshed before layout.
 */
#include "platform/ui/Button.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace ui {

namespace {

// The number is the key of the per-state maps, so a combination such as selected and highlighted
// has an entry of its own.
unsigned bits(ControlState state) {
  return static_cast<unsigned>(state);
}

// A copy with the colour channels multiplied by `brightness` and the alpha by `alpha`.
graphics::Image adjusted(const graphics::Image& image, double brightness, double alpha) {
  if (image.isNull()) return image;
  std::vector<uint8_t> pixels = image.rgbaData();
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    // With factors from 0 to 1 the rounded result stays within a byte: 200 at 0.5 gives 100.
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = uint8_t(std::lround(pixels[i + c] * brightness));
    pixels[i + 3] = uint8_t(std::lround(pixels[i + 3] * alpha));
  }
  const graphics::Size size = image.pixelSize();
  const int width = int(size.width);
  auto result = graphics::Image::fromRGBA(width, int(size.height), pixels, width * 4);
  // The new image is made from bare pixels, so scale and rendering mode are carried over;
  // otherwise its size in points or its tinting could change. If it can't be made, the image is
  // shown unadjusted.
  return result ? result->withScale(image.scale()).withRenderingMode(image.renderingMode()) : image;
}

graphics::Size roundedUp(graphics::Size size) {
  // The small subtraction keeps rounding noise from adding a point: 44.0000000001 stays 44, while
  // 44.2 becomes 45.
  return {std::ceil(size.width - 1e-9), std::ceil(size.height - 1e-9)};
}

// Where a part of `length` goes along an axis of the content rectangle, moved by its insets.
struct Slot {
  double start;
  double length;
};
// Horizontal and vertical alignments are both reduced to these four, so one function serves both
// axes.
enum class Place { start, center, end, fill };

// Start and end each use only the inset on their own side. Fill ignores `length` and takes what
// the insets leave, at least 0.
Slot place(Place where, double origin, double available, double length, double startInset, double endInset) {
  switch (where) {
    case Place::start:
      return {origin + startInset, length};
    case Place::end:
      return {origin + available - length - endInset, length};
    case Place::fill:
      return {origin + startInset, std::max(available - startInset - endInset, 0.0)};
    case Place::center:
      break;
  }
  // The insets move a centred part by half their difference. With origin 0, 100 available, length
  // 40 and insets 10 and 0, it starts at 30 + 5 = 35.
  return {origin + (available - length) / 2 + (startInset - endInset) / 2, length};
}

}  // namespace

Button::Button(ButtonType type, const graphics::Rect& frame)
    : Control(frame), type_(type), titleLabel_(Label::make()), imageView_(std::make_shared<ImageView>()) {
  titleLabel_->setFont(graphics::Font::system(defaultFontSize));
  titleLabel_->setLineBreakMode(LineBreakMode::truncateMiddle);
  titleLabel_->setHidden(true);
  imageView_->setHidden(true);
  addSubview(imageView_);
  addSubview(titleLabel_);
  // Needs both child views to exist, since it writes to them.
  refreshLooks();
}

// Tries the exact state, then selected alone if the state includes it, then normal. Selected and
// highlighted without an entry takes the selected value; highlighted alone takes the normal one.
template <typename T>
std::optional<T> Button::lookUp(const PerState<T>& values, ControlState state) const {
  if (auto exact = values.find(bits(state)); exact != values.end()) return exact->second;
  if (state & ControlState::selected) {
    if (auto selected = values.find(bits(ControlState::selected)); selected != values.end()) return selected->second;
  }
  if (auto normal = values.find(bits(ControlState::normal)); normal != values.end()) return normal->second;
  return std::nullopt;
}

// No value removes the entry, so that `lookUp` falls back again for this state.
template <typename T>
static void store(std::map<unsigned, T>& values, std::optional<T> value, ControlState state) {
  if (value) {
    values[bits(state)] = std::move(*value);
  } else {
    values.erase(bits(state));
  }
}

void Button::setTitle(std::optional<std::string> title, ControlState state) {
  store(titles_, std::move(title), state);
  refreshLooks();
}

std::optional<std::string> Button::title(ControlState state) const {
  return lookUp(titles_, state);
}

void Button::setAttributedTitle(std::optional<AttributedString> title, ControlState state) {
  store(attributedTitles_, std::move(title), state);
  refreshLooks();
}

std::optional<AttributedString> Button::attributedTitle(ControlState state) const {
  return lookUp(attributedTitles_, state);
}

void Button::setTitleColor(std::optional<graphics::Color> color, ControlState state) {
  store(titleColors_, color, state);
  refreshLooks();
}

// A custom button falls back to white and is never dimmed here. Other types fall back to the tint,
// and dim while highlighted unless that exact state has a colour. A colour set only for selected
// is therefore still dimmed when the button is selected and highlighted.
graphics::Color Button::titleColor(ControlState state) const {
  if (type_ == ButtonType::custom) return lookUp(titleColors_, state).value_or(graphics::Color{1, 1, 1, 1});
  graphics::Color color = lookUp(titleColors_, state).value_or(tintColor());
  if ((state & ControlState::highlighted) && !titleColors_.contains(bits(state))) color.alpha *= highlightedTitleAlpha;
  return color;
}

void Button::setImage(std::optional<graphics::Image> image, ControlState state) {
  store(images_, std::move(image), state);
  refreshLooks();
}

std::optional<graphics::Image> Button::image(ControlState state) const {
  return lookUp(images_, state);
}

void Button::setBackgroundImage(std::optional<graphics::Image> image, ControlState state) {
  store(backgroundImages_, std::move(image), state);
  refreshLooks();
}

std::optional<graphics::Image> Button::backgroundImage(ControlState state) const {
  return lookUp(backgroundImages_, state);
}

void Button::setAdjustsImageWhenHighlighted(bool adjusts) {
  adjustsWhenHighlighted_ = adjusts;
  refreshLooks();
}

void Button::setAdjustsImageWhenDisabled(bool adjusts) {
  adjustsWhenDisabled_ = adjusts;
  refreshLooks();
}

void Button::setContentEdgeInsets(const EdgeInsets& insets) {
  contentInsets_ = insets;
  // Only the content insets are part of the intrinsic size. The image and title insets just move
  // the parts, so their setters ask for layout alone.
  invalidateIntrinsicContentSize();
  setNeedsLayout();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets) {
  imageInsets_ = insets;
  setNeedsLayout();
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets) {
  titleInsets_ = insets;
  setNeedsLayout();
}

void Button::stateDidChange() {
  refreshLooks();
}

void Button::tintColorDidChange() {
  Control::tintColorDidChange();
  // Goes through `titleColor`, so a colour set for the state still wins over the new tint.
  if (type_ == ButtonType::system) titleLabel_->setTextColor(titleColor(state()));
}

void Button::refreshLooks() {
  const ControlState current = state();
  // An attributed title wins over a plain one.
  if (auto attributed = currentAttributedTitle()) {
    titleLabel_->setAttributedText(std::move(*attributed));
  } else {
    titleLabel_->setText(currentTitle().value_or(std::string()));
  }
  titleLabel_->setTextColor(titleColor(current));
  // An empty title hides the label, and `titleSize` then counts it as nothing.
  titleLabel_->setHidden(titleLabel_->text().empty());

  const bool darken = (current & ControlState::highlighted) && adjustsWhenHighlighted_;
  const bool fade = (current & ControlState::disabled) && adjustsWhenDisabled_;
  auto shown = [&](const PerState<graphics::Image>& values) -> std::optional<graphics::Image> {
    auto image = lookUp(values, current);
    if (!image) return image;
    // A state's own image is shown as given.
    if (current == ControlState::normal || values.contains(bits(current))) return image;
    if (!darken && !fade) return image;
    // Only an image borrowed from another state gets here. While highlighted, a button with just a
    // normal image shows a darkened copy; if disabled too, both factors apply at once.
    return adjusted(*image, darken ? highlightedImageBrightness : 1.0, fade ? disabledImageAlpha : 1.0);
  };
  imageView_->setImage(shown(images_));
  imageView_->setHidden(!imageView_->image());
  shownBackground_ = shown(backgroundImages_);
  // A new title or image can change the size, the places of the parts and the drawing, so all
  // three are asked for.
  invalidateIntrinsicContentSize();
  setNeedsLayout();
  setNeedsDisplay();
}

graphics::Size Button::titleSize() const {
  if (titleLabel_->text().empty()) return {};
  return titleLabel_->sizeThatFits({});
}

// Image and title stand side by side: widths add up, and the taller one sets the height. An image
// of 20 by 20, a title of 50 by 18 and content insets of 5 on each side give 80 by 30.
graphics::Size Button::intrinsicContentSize() const {
  const graphics::Size image = imageView_->image() ? imageView_->image()->size() : graphics::Size{};
  const graphics::Size title = titleSize();
  return roundedUp({image.width + title.width + contentInsets_.left + contentInsets_.right,
                    std::max(image.height, title.height) + contentInsets_.top + contentInsets_.bottom});
}

// The offered size is ignored, so the result can be larger than it.
graphics::Size Button::sizeThatFits(graphics::Size) const {
  return intrinsicContentSize();
}

void Button::sizeToFit() {
  setFrame({frame().origin, sizeThatFits(bounds().size)});
}

void Button::layoutSubviews() {
  Control::layoutSubviews();
  const graphics::Rect content = contentInsets_.inset(bounds());
  const graphics::Size image = imageView_->image() ? imageView_->image()->size() : graphics::Size{};
  graphics::Size title = titleSize();
  // The image has first claim on the width. With 100 of content, an image of 30 and a title of 90,
  // the title gets 70; it gets 0 when the image fills the content.
  title.width = std::min(title.width, std::max(content.size.width - image.width, 0.0));

  Place horizontal = Place::center;
  switch (contentHorizontalAlignment()) {
    case ContentHorizontalAlignment::left:
    case ContentHorizontalAlignment::leading:
      horizontal = Place::start;
      break;
    case ContentHorizontalAlignment::right:
    case ContentHorizontalAlignment::trailing:
      horizontal = Place::end;
      break;
    case ContentHorizontalAlignment::fill:
      horizontal = Place::fill;
      break;
    case ContentHorizontalAlignment::center:
      break;
  }
  Place vertical = Place::center;
  switch (contentVerticalAlignment()) {
    case ContentVerticalAlignment::top:
      vertical = Place::start;
      break;
    case ContentVerticalAlignment::bottom:
      vertical = Place::end;
      break;
    case ContentVerticalAlignment::fill:
      vertical = Place::fill;
      break;
    case ContentVerticalAlignment::center:
      break;
  }

  // The pair is placed as one block; the image keeps its size, the title takes what fill leaves.
  const double pairWidth = horizontal == Place::fill ? content.size.width : image.width + title.width;
  const Slot pair = place(horizontal == Place::fill ? Place::start : horizontal, content.origin.x, content.size.width,
                          pairWidth, 0, 0);
  // With fill the title takes all the width after the image, even when its text is shorter: 100 of
  // content and an image of 30 give 70.
  const double titleWidth = horizontal == Place::fill ? std::max(pair.length - image.width, 0.0) : title.width;
  // Horizontal insets move a part without resizing it, by the same rules as `place`. Centred with
  // left 10 and right 0, the part moves 5 to the right; at the end, right 8 moves it 8 to the
  // left.
  auto shift = [&](const EdgeInsets& insets) {
    switch (horizontal) {
      case Place::start:
      case Place::fill:
        return insets.left;
      case Place::end:
        return -insets.right;
      case Place::center:
        break;
    }
    return (insets.left - insets.right) / 2;
  };
  // Vertically each part is placed by itself with its own insets, so a centred image 20 high in 44
  // of content starts 12 down.
  const Slot imageY =
      place(vertical, content.origin.y, content.size.height, image.height, imageInsets_.top, imageInsets_.bottom);
  const Slot titleY =
      place(vertical, content.origin.y, content.size.height, title.height, titleInsets_.top, titleInsets_.bottom);
  imageView_->setFrame({{pair.start + shift(imageInsets_), imageY.start},
                        {image.width, vertical == Place::fill ? imageY.length : image.height}});
  // Starts from the image's width and not from its moved frame, so image insets don't push the
  // title.
  titleLabel_->setFrame({{pair.start + image.width + shift(titleInsets_), titleY.start},
                         {titleWidth, vertical == Place::fill ? titleY.length : title.height}});
}

}  // namespace ui
