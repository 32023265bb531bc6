/*
 * Turns bar items into views for a bar. `makeBarItemView` chooses or creates the view once,
 * `showBarItem` gives a button the item's current look and can be called again after each change,
 * and `barItemWidth` measures the result. The width of a button is read from its bounds, so it
 * must have been through `showBarItem` first.
 */
#include "platform/ui/BarItemViews.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/ui/Button.h"

namespace ui::detail {

ViewPtr makeBarItemView(const BarButtonItemPtr& item, graphics::Color barTint) {
  // A custom view is returned untouched: no target is added, so the item's action isn't connected
  // to it.
  if (item->customView()) return item->customView();
  if (item->isSpace()) {
    auto space = View::make();
    space->setUserInteractionEnabled(false);
    return space;
  }
  auto button = Button::make(ButtonType::system);
  // The button doesn't keep its item alive. A tap after the item is gone does nothing.
  std::weak_ptr<BarButtonItem> weak = item;
  button->addTarget(item.get(), ControlEvent::touchUpInside, [weak] {
    if (auto item = weak.lock()) item->sendAction();
  });
  showBarItem(*button, *item, barTint);
  return button;
}

void showBarItem(Button& button, const BarButtonItem& item, graphics::Color barTint) {
  const graphics::Color tint = item.tintColor().value_or(barTint);
  button.setTintColor(tint);  // template images draw in it too
  if (item.image()) {
    // A bar button's picture is a shape in the bar's tint unless its image asks to be drawn as it is.
    graphics::Image image = *item.image();
    if (image.renderingMode() == graphics::ImageRenderingMode::automatic) {
      image = image.withRenderingMode(graphics::ImageRenderingMode::alwaysTemplate);
    }
    // An image wins over a title. The part not shown is cleared, because the same button may have
    // shown it before the change.
    button.setImage(image, ControlState::normal);
    button.setTitle(std::nullopt, ControlState::normal);
  } else {
    button.setImage(std::nullopt, ControlState::normal);
    button.setTitle(item.title(), ControlState::normal);
  }
  button.setTitleColor(tint, ControlState::normal);
  button.titleLabel()->setFont(graphics::Font::system(barItemFontSize, item.style() == BarButtonItemStyle::done
                                                                           ? graphics::FontWeight::bold
                                                                           : graphics::FontWeight::regular));
  button.setEnabled(item.isEnabled());
  // Comes last, since the size depends on the image, title and font set above.
  button.sizeToFit();
}

double barItemWidth(const BarButtonItem& item, const View& view) {
  if (item.systemItem() == BarButtonSystemItem::fixedSpace) return item.width() > 0 ? item.width() : barItemGap;
  if (item.systemItem() == BarButtonSystemItem::flexibleSpace) return 0;
  if (item.customView()) {
    const double width = view.bounds().size.width;
    // A custom view that has no size yet is measured by its intrinsic width, with a negative one
    // counted as 0.
    return width > 0 ? width : std::max(0.0, view.intrinsicContentSize().width);
  }
  return view.bounds().size.width;
}

}  // namespace ui::detail
