/*
 * Stores what a navigation bar displays for one controller and calls the installed handler after a
 * change. The single-button setters wrap their argument in a list and go through the list setters,
 * so storing and notifying sit in one place. The title and the back button flag skip the handler
 * when the value is unchanged; the other setters notify even when given the same value again.
 */
#include "platform/ui/NavigationItem.h"

#include <utility>

namespace ui {

void NavigationItem::setTitle(std::optional<std::string> title) {
  if (title_ == title) return;
  title_ = std::move(title);
  changed();
}

void NavigationItem::setTitleView(ViewPtr view) {
  titleView_ = std::move(view);
  changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItemPtr item, bool animated) {
  std::vector<BarButtonItemPtr> items;
  // A null item leaves the list empty, which clears that side instead of storing a null button.
  if (item) items.push_back(std::move(item));
  setLeftBarButtonItems(std::move(items), animated);
}

void NavigationItem::setLeftBarButtonItems(std::vector<BarButtonItemPtr> items, bool animated) {
  (void)animated;  // headless bars swap their buttons at once
  left_ = std::move(items);
  changed();
}

void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item, bool animated) {
  std::vector<BarButtonItemPtr> items;
  if (item) items.push_back(std::move(item));
  setRightBarButtonItems(std::move(items), animated);
}

void NavigationItem::setRightBarButtonItems(std::vector<BarButtonItemPtr> items, bool animated) {
  (void)animated;
  right_ = std::move(items);
  changed();
}

void NavigationItem::setBackBarButtonItem(BarButtonItemPtr item) {
  back_ = std::move(item);
  changed();
}

void NavigationItem::setHidesBackButton(bool hides, bool animated) {
  (void)animated;
  if (hidesBackButton_ == hides) return;
  hidesBackButton_ = hides;
  changed();
}

void NavigationItem::changed() {
  if (changed_) {
    // Run through a copy, so a handler that replaces changed_ does not destroy itself while
    // running.
    auto handler = changed_;
    handler();
  }
}

}  // namespace ui
