#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace ui {

class BarButtonItem;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

enum class BarButtonItemStyle { plain, done };

// The platform's standard items. The spaces show nothing: a fixed space takes its width, flexible
// spaces share what is left of a toolbar. The others are buttons with a standard title.
enum class BarButtonSystemItem { done, cancel, edit, save, add, flexibleSpace, fixedSpace, close, refresh, stop };

// A button of a navigation bar or a toolbar: a title or an image, a standard item or a custom
// view. The bar that shows it makes its button and follows its changes. Main thread only; the
// action runs on the main thread when the item's button is tapped or `sendAction` is called.
class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
 public:
  using Action = std::function<void(const BarButtonItemPtr& sender)>;

  BarButtonItem() = default;
  static BarButtonItemPtr withTitle(std::string title, BarButtonItemStyle style = BarButtonItemStyle::plain,
                                    Action action = {});
  static BarButtonItemPtr withImage(graphics::Image image, BarButtonItemStyle style = BarButtonItemStyle::plain,
                                    Action action = {});
  static BarButtonItemPtr withSystemItem(BarButtonSystemItem item, Action action = {});
  static BarButtonItemPtr withCustomView(ViewPtr view);
  static BarButtonItemPtr fixedSpace(double width);
  static BarButtonItemPtr flexibleSpace() { return withSystemItem(BarButtonSystemItem::flexibleSpace); }

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title);
  const std::optional<graphics::Image>& image() const { return image_; }
  void setImage(std::optional<graphics::Image> image);
  BarButtonItemStyle style() const { return style_; }
  void setStyle(BarButtonItemStyle style);
  const std::optional<BarButtonSystemItem>& systemItem() const { return systemItem_; }
  // A fixed space's width; 0 means the bar's standard gap.
  double width() const { return width_; }
  void setWidth(double width);
  const ViewPtr& customView() const { return customView_; }
  void setCustomView(ViewPtr view);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Nothing means the bar's tint colour.
  const std::optional<graphics::Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<graphics::Color> color);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  bool isSpace() const {
    return systemItem_ == BarButtonSystemItem::flexibleSpace || systemItem_ == BarButtonSystemItem::fixedSpace;
  }

  void setAction(Action action) { action_ = std::move(action); }
  bool hasAction() const { return static_cast<bool>(action_); }
  // Runs the action with this item as sender when the item is enabled.
  void sendAction();

  // The bar that shows the item rebuilds its button on any change; one bar at a time.
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }
  // The view a bar shows for the item (popovers anchor there); null while no bar shows it.
  ViewPtr shownView() const { return shownView_.lock(); }
  void setShownView(const ViewPtr& view) { shownView_ = view; }

 private:
  void changed();

  std::optional<std::string> title_;
  std::optional<graphics::Image> image_;
  BarButtonItemStyle style_ = BarButtonItemStyle::plain;
  std::optional<BarButtonSystemItem> systemItem_;
  double width_ = 0;
  ViewPtr customView_;
  bool enabled_ = true;
  std::optional<graphics::Color> tintColor_;
  int tag_ = 0;
  Action action_;
  std::function<void()> changed_;
  std::weak_ptr<View> shownView_;
};

}  // namespace ui
