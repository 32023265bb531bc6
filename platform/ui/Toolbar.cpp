#include "platform/ui/Toolbar.h"

#include <algorithm>
#include <utility>

#include "platform/ui/BarItemViews.h"
#include "platform/ui/Button.h"

namespace ui {

namespace {

constexpr graphics::Color translucentBarColor{0.97, 0.97, 0.97, 0.94};
constexpr graphics::Color opaqueBarColor{1, 1, 1, 1};

}  // namespace

Toolbar::Toolbar() : View(graphics::Rect{{0, 0}, {0, height}}) {
  refreshBackground();
}

Toolbar::~Toolbar() {
  releaseItems();
}

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool animated) {
  (void)animated;  // headless bars swap their buttons at once
  releaseItems();
  items_ = std::move(items);
  std::erase(items_, nullptr);
  rebuild();
}

void Toolbar::setBarTintColor(std::optional<graphics::Color> color) {
  barTintColor_ = color;
  refreshBackground();
}

void Toolbar::setTintColor(graphics::Color color) {
  tintColor_ = color;
  rebuild();
}

void Toolbar::setTranslucent(bool translucent) {
  translucent_ = translucent;
  refreshBackground();
}

void Toolbar::refreshBackground() {
  setBackgroundColor(barTintColor_.value_or(translucent_ ? translucentBarColor : opaqueBarColor));
}

void Toolbar::releaseItems() {
  for (const auto& view : views_) view->removeFromSuperview();
  views_.clear();
  madeHere_.clear();
  for (const auto& item : items_) {
    item->setChangeHandler({});
    item->setShownView(nullptr);
  }
}

void Toolbar::rebuild() {
  // The items are the ones the views were made for unless setItems cleared them. An item's button
  // stays the same view through a change of its look: a click repeated on it while the screen
  // changes (a page turned by its first click) still lands on the control the first one reached.
  auto previous = std::move(views_);
  const auto previousMadeHere = std::move(madeHere_);
  views_.assign(items_.size(), nullptr);
  for (std::size_t i = 0; i < items_.size() && i < previous.size(); ++i) {
    const auto& item = items_[i];
    if (!previousMadeHere[i] || item->customView() || item->isSpace()) continue;
    if (auto button = std::dynamic_pointer_cast<Button>(previous[i])) {
      detail::showBarItem(*button, *item, tintColor_);
      views_[i] = button;
      previous[i] = nullptr;
    }
  }
  for (const auto& view : previous) {
    if (view) view->removeFromSuperview();
  }
  madeHere_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    if (!views_[i]) {
      views_[i] = detail::makeBarItemView(item, tintColor_);
      addSubview(views_[i]);
    }
    item->setShownView(views_[i]);
    // The items live in this bar; it forgets them before it goes.
    item->setChangeHandler([this] { rebuild(); });
    madeHere_.push_back(views_[i] != item->customView());
  }
  setNeedsLayout();
}

void Toolbar::layoutSubviews() {
  View::layoutSubviews();
  const double width = bounds().size.width;
  const double barHeight = bounds().size.height;
  const auto isButton = [](const BarButtonItem& item) { return !item.isSpace(); };

  double used = 2 * detail::barItemGap;
  std::size_t flexible = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->systemItem() == BarButtonSystemItem::flexibleSpace) ++flexible;
    used += detail::barItemWidth(*items_[i], *views_[i]);
    if (i > 0 && isButton(*items_[i - 1]) && isButton(*items_[i])) used += detail::barItemGap;
  }
  const double flexibleWidth = flexible ? std::max(0.0, (width - used) / static_cast<double>(flexible)) : 0;

  double x = detail::barItemGap;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const BarButtonItem& item = *items_[i];
    View& view = *views_[i];
    if (i > 0 && isButton(*items_[i - 1]) && isButton(item)) x += detail::barItemGap;
    const double itemWidth =
        item.systemItem() == BarButtonSystemItem::flexibleSpace ? flexibleWidth : detail::barItemWidth(item, view);
    double itemHeight = view.bounds().size.height;
    if (itemHeight <= 0 || item.isSpace()) itemHeight = barHeight;
    itemHeight = std::min(itemHeight, barHeight);
    view.setFrame({{x, (barHeight - itemHeight) / 2}, {itemWidth, itemHeight}});
    view.setTouchOutsets({});
    x += itemWidth;
  }
  // The outermost buttons take clicks up to the bar's ends when nothing but standard gaps (the bar's
  // own and default fixed spaces) lies between them and the end: a bar at the window's edge leaves no
  // strip there that does nothing. A button set in from the end by a wider space keeps its area.
  const auto gapOnly = [&](std::size_t i) {
    return items_[i]->systemItem() == BarButtonSystemItem::fixedSpace &&
           detail::barItemWidth(*items_[i], *views_[i]) <= detail::barItemGap;
  };
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (isButton(*items_[i])) {
      views_[i]->setTouchOutsets({0, views_[i]->frame().origin.x, 0, 0});
      break;
    }
    if (!gapOnly(i)) break;
  }
  for (std::size_t i = items_.size(); i-- > 0;) {
    if (isButton(*items_[i])) {
      const graphics::Rect frame = views_[i]->frame();
      EdgeInsets outsets = views_[i]->touchOutsets();
      outsets.right = std::max(0.0, width - (frame.origin.x + frame.size.width));
      views_[i]->setTouchOutsets(outsets);
      break;
    }
    if (!gapOnly(i)) break;
  }
}

}  // namespace ui
