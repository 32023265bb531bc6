/*
 * Builds bar items and tells the bar that shows them when they change. The factories fill the
 * fields directly, before a handler can be set, while the setters store a value and then call
 * `changed`, which runs the one handler. A tap comes in the other direction, through `sendAction`,
 * which passes the item itself to its action.
 */
#include "platform/ui/BarButtonItem.h"

#include <utility>

namespace ui {

namespace {

// The standard items that are buttons show these titles.
std::optional<std::string> systemTitle(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::done:
      return "Done";
    case BarButtonSystemItem::cancel:
      return "Cancel";
    case BarButtonSystemItem::edit:
      return "Edit";
    case BarButtonSystemItem::save:
      return "Save";
    case BarButtonSystemItem::add:
      return "+";
    case BarButtonSystemItem::close:
      return "Close";
    case BarButtonSystemItem::refresh:
      return "Refresh";
    case BarButtonSystemItem::stop:
      return "Stop";
    case BarButtonSystemItem::flexibleSpace:
    case BarButtonSystemItem::fixedSpace:
      break;
  }
  return std::nullopt;
}

}  // namespace

BarButtonItemPtr BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

BarButtonItemPtr BarButtonItem::withImage(graphics::Image image, BarButtonItemStyle style, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

BarButtonItemPtr BarButtonItem::withSystemItem(BarButtonSystemItem systemItem, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->systemItem_ = systemItem;
  item->title_ = systemTitle(systemItem);
  // The style follows the item here, so a done item gets the bold title without the caller asking.
  if (systemItem == BarButtonSystemItem::done) item->style_ = BarButtonItemStyle::done;
  item->action_ = std::move(action);
  return item;
}

BarButtonItemPtr BarButtonItem::withCustomView(ViewPtr view) {
  auto item = std::make_shared<BarButtonItem>();
  item->customView_ = std::move(view);
  return item;
}

BarButtonItemPtr BarButtonItem::fixedSpace(double width) {
  auto item = withSystemItem(BarButtonSystemItem::fixedSpace);
  item->width_ = width;
  return item;
}

void BarButtonItem::setTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  changed();
}

void BarButtonItem::setImage(std::optional<graphics::Image> image) {
  image_ = std::move(image);
  changed();
}

void BarButtonItem::setStyle(BarButtonItemStyle style) {
  style_ = style;
  changed();
}

void BarButtonItem::setWidth(double width) {
  width_ = width;
  changed();
}

void BarButtonItem::setCustomView(ViewPtr view) {
  customView_ = std::move(view);
  changed();
}

void BarButtonItem::setEnabled(bool enabled) {
  // Setting the same state again doesn't notify, unlike the other setters here, which notify even
  // when the value is equal.
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

void BarButtonItem::setTintColor(std::optional<graphics::Color> color) {
  tintColor_ = color;
  changed();
}

void BarButtonItem::sendAction() {
  if (!enabled_ || !action_) return;
  // Holds the item until the action returns, even if the action drops the last other reference.
  // The item must be owned by a shared pointer, as the factories arrange, or this call throws.
  auto self = shared_from_this();
  auto action = action_;  // the action may replace itself
  action(self);
}

void BarButtonItem::changed() {
  if (changed_) {
    // Runs a copy, so the handler may set another handler or release the item while it runs.
    // Nothing of the item is touched afterwards.
    auto handler = changed_;
    handler();
  }
}

}  // namespace ui
