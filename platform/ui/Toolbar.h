#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace ui {

// A bar of items, 44 points high, at the bottom of a navigation controller. Items sit left to
// right from the left edge with the standard gap between buttons; flexible spaces share the width
// that is left equally (none when it is used up); a fixed space takes its width. Its background
// is the bar tint colour (a light grey, or white when opaque, without one). Main thread only;
// actions as for every bar button item.
class Toolbar : public View {
 public:
  static constexpr double height = 44;
  static constexpr graphics::Color defaultTintColor{0, 122.0 / 255, 1, 1};

  Toolbar();
  static std::shared_ptr<Toolbar> make() { return std::make_shared<Toolbar>(); }
  ~Toolbar() override;

  const std::vector<BarButtonItemPtr>& items() const { return items_; }
  void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
  // In the order of the items.
  const std::vector<ViewPtr>& itemViews() const { return views_; }

  const std::optional<graphics::Color>& barTintColor() const { return barTintColor_; }
  void setBarTintColor(std::optional<graphics::Color> color);
  const graphics::Color& tintColor() const { return tintColor_; }
  void setTintColor(graphics::Color color);
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent);

  void layoutSubviews() override;
  graphics::Size intrinsicContentSize() const override { return {noIntrinsicMetric, height}; }

 private:
  void rebuild();
  void releaseItems();
  void refreshBackground();

  std::vector<BarButtonItemPtr> items_;
  std::vector<ViewPtr> views_;
  // Parallel to views_: the bar made the view (a system button or a space), it is no item's own.
  std::vector<bool> madeHere_;
  std::optional<graphics::Color> barTintColor_;
  graphics::Color tintColor_ = defaultTintColor;
  bool translucent_ = true;
};

using ToolbarPtr = std::shared_ptr<Toolbar>;

}  // namespace ui
