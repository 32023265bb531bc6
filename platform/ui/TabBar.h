#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ui {

// One tab of a tab bar: the item's image above its title, in the bar's tint colour while
// selected (the selected image when the item has one).
class TabBarButton : public Control {
 public:
  TabBarButton();

  const ImageViewPtr& imageView() const { return imageView_; }
  const LabelPtr& titleLabel() const { return titleLabel_; }
  void setItem(const TabBarItem& item);
  void setColors(graphics::Color selected, graphics::Color unselected);

  void layoutSubviews() override;

 protected:
  void stateDidChange() override;

 private:
  void refresh();

  TabBarItem item_;
  graphics::Color selectedColor_;
  graphics::Color unselectedColor_;
  ImageViewPtr imageView_;
  LabelPtr titleLabel_;
};

// The row of tabs at the bottom of a tab bar controller: one equal-width button per item. The
// owner keeps it in step with its controllers; a tap calls the selection handler with the tab's
// index, and the owner decides whether the selection moves. Main thread only; the handler runs
// on the main thread, inside the touch.
class TabBar : public View {
 public:
  static constexpr double barHeight = 49;
  static constexpr graphics::Color defaultUnselectedColor{0.57, 0.57, 0.57, 1};

  TabBar();

  const std::vector<TabBarItem>& items() const { return items_; }
  void setItems(std::vector<TabBarItem> items);
  // The highlighted tab; nothing when no tab is.
  std::optional<std::size_t> selectedIndex() const { return selected_; }
  void setSelectedIndex(std::optional<std::size_t> index);
  const std::vector<std::shared_ptr<TabBarButton>>& buttons() const { return buttons_; }

  // Colour of the selected tab; the system blue unless set.
  const graphics::Color& tintColor() const { return tintColor_; }
  void setTintColor(graphics::Color color);
  const graphics::Color& unselectedItemTintColor() const { return unselectedColor_; }
  void setUnselectedItemTintColor(graphics::Color color);
  // A translucent bar lets the content behind show through its background.
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent);

  void setSelectionHandler(std::function<void(std::size_t index)> handler) { onSelect_ = std::move(handler); }

  void layoutSubviews() override;

 private:
  void rebuild();
  void refreshSelection();
  void refreshBackground();

  std::vector<TabBarItem> items_;
  std::vector<std::shared_ptr<TabBarButton>> buttons_;
  std::optional<std::size_t> selected_;
  graphics::Color tintColor_;
  graphics::Color unselectedColor_ = defaultUnselectedColor;
  bool translucent_ = true;
  std::function<void(std::size_t)> onSelect_;
};

using TabBarPtr = std::shared_ptr<TabBar>;

}  // namespace ui
