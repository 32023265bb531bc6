/*
 * Shows a row of equally wide buttons, one for each item, with at most one selected. The bar owns
 * the items, colours and selected index and pushes them down to the buttons, which choose their
 * own colour, image and layout from them. A tap only reports the button's index through onSelect_;
 * the highlight moves when setSelectedIndex is called, which does not itself call onSelect_.
 */
#include "platform/ui/TabBar.h"

#include <algorithm>
#include <utility>

#include "platform/graphics/Font.h"
#include "platform/ui/Button.h"

namespace ui {

namespace {

constexpr double imageSide = 25;
constexpr double titleHeight = 13;
constexpr double titleFontSize = 10;
constexpr double topPadding = 6;
constexpr graphics::Color opaqueBackground{0.97, 0.97, 0.97, 1};
// A translucent bar blurs what is behind it; headless, it is a lighter, partly clear fill.
constexpr graphics::Color translucentBackground{0.97, 0.97, 0.97, 0.94};

}  // namespace

// --- TabBarButton ---

TabBarButton::TabBarButton()
    : selectedColor_(Button::systemTintColor),
      unselectedColor_(TabBar::defaultUnselectedColor),
      imageView_(std::make_shared<ImageView>()),
      titleLabel_(Label::make()) {
  imageView_->setContentMode(ContentMode::scaleAspectFit);
  titleLabel_->setFont(graphics::Font::system(titleFontSize));
  titleLabel_->setTextAlignment(TextAlignment::center);
  titleLabel_->setUserInteractionEnabled(false);
  addSubview(imageView_);
  addSubview(titleLabel_);
}

void TabBarButton::setItem(const TabBarItem& item) {
  item_ = item;
  refresh();
}

void TabBarButton::setColors(graphics::Color selected, graphics::Color unselected) {
  selectedColor_ = selected;
  unselectedColor_ = unselected;
  refresh();
}

// Selection decides both the title colour and the image, so a state change has to refresh them.
void TabBarButton::stateDidChange() {
  refresh();
}

void TabBarButton::refresh() {
  const bool selected = isSelected();
  titleLabel_->setText(item_.title.value_or(""));
  titleLabel_->setTextColor(selected ? selectedColor_ : unselectedColor_);
  // An item without a selected image keeps its normal one while selected.
  imageView_->setImage(selected && item_.selectedImage ? item_.selectedImage : item_.image);
  // A new title or image can change which of the layouts below applies.
  setNeedsLayout();
}

void TabBarButton::layoutSubviews() {
  Control::layoutSubviews();
  const graphics::Size size = bounds().size;
  const bool hasTitle = !titleLabel_->text().empty();
  const bool hasImage = imageView_->image().has_value();
  imageView_->setHidden(!hasImage);
  titleLabel_->setHidden(!hasTitle);
  // In a button 75 wide the image sits at x = (75 - 25) / 2 = 25, from y = 6 to 31, and the title
  // runs from 33 to 46.
  if (hasImage && hasTitle) {
    imageView_->setFrame({{(size.width - imageSide) / 2, topPadding}, {imageSide, imageSide}});
    titleLabel_->setFrame({{0, topPadding + imageSide + 2}, {size.width, titleHeight}});
  } else if (hasImage) {
    imageView_->setFrame({{(size.width - imageSide) / 2, (size.height - imageSide) / 2}, {imageSide, imageSide}});
  } else {
    // Also reached with neither title nor image, when both views are hidden and the frame does not
    // show.
    titleLabel_->setFrame({{0, 0}, size});
  }
}

// --- TabBar ---

TabBar::TabBar() : tintColor_(Button::systemTintColor) {
  refreshBackground();
}

void TabBar::setItems(std::vector<TabBarItem> items) {
  items_ = std::move(items);
  // With index 3 selected, going down to three items clears the selection. An index still in range
  // is kept, even if another item now stands there.
  if (selected_ && *selected_ >= items_.size()) selected_.reset();
  rebuild();
}

void TabBar::setSelectedIndex(std::optional<std::size_t> index) {
  // An index past the end clears the selection instead of keeping the old one.
  if (index && *index >= items_.size()) index.reset();
  selected_ = index;
  refreshSelection();
}

void TabBar::setTintColor(graphics::Color color) {
  tintColor_ = color;
  for (const auto& button : buttons_) button->setColors(tintColor_, unselectedColor_);
}

void TabBar::setUnselectedItemTintColor(graphics::Color color) {
  unselectedColor_ = color;
  for (const auto& button : buttons_) button->setColors(tintColor_, unselectedColor_);
}

void TabBar::setTranslucent(bool translucent) {
  translucent_ = translucent;
  refreshBackground();
}

void TabBar::refreshBackground() {
  setBackgroundColor(translucent_ ? translucentBackground : opaqueBackground);
}

void TabBar::rebuild() {
  // Buttons are reused, and extra ones go from the end, so each remaining button's position still
  // matches the index its action captured.
  while (buttons_.size() > items_.size()) {
    buttons_.back()->removeFromSuperview();
    buttons_.pop_back();
  }
  while (buttons_.size() < items_.size()) {
    auto button = std::make_shared<TabBarButton>();
    // Read before the button is appended, so the count equals the position it is about to take.
    const std::size_t index = buttons_.size();
    button->addTarget(this, ControlEvent::touchUpInside, [this, index] {
      if (onSelect_) onSelect_(index);
    });
    addSubview(button);
    buttons_.push_back(std::move(button));
  }
  // Reused buttons need this as well as new ones, since their items may have changed.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    buttons_[i]->setColors(tintColor_, unselectedColor_);
    buttons_[i]->setItem(items_[i]);
  }
  refreshSelection();
  setNeedsLayout();
}

void TabBar::refreshSelection() {
  // An empty selected_ equals no index, so every button is then deselected.
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(selected_ == i);
}

void TabBar::layoutSubviews() {
  View::layoutSubviews();
  // The width below is divided by the number of buttons.
  if (buttons_.empty()) return;
  // The buttons take the bar's height above the bottom safe area, which the bar extends into.
  const double height = std::max(0.0, bounds().size.height - safeAreaInsets().bottom);
  const double width = bounds().size.width / static_cast<double>(buttons_.size());
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // Four buttons in a bar 300 wide get 75 each, starting at 0, 75, 150 and 225. The height is
    // capped at barHeight in a taller bar, and is zero when the bottom inset exceeds the bar's
    // height.
    buttons_[i]->setFrame({{width * static_cast<double>(i), 0}, {width, std::min(height, barHeight)}});
  }
}

}  // namespace ui
