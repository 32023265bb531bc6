#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

namespace ui {

// The font and colour of a bar's title; unset parts keep the bar's defaults (bold 17 points,
// black).
struct TitleTextAttributes {
  std::optional<graphics::Font> font;
  std::optional<graphics::Color> foregroundColor;
};

class NavigationBar;

// The look every navigation bar takes when it is made (the app sets it once, at launch); unset
// parts leave a bar's own defaults. Main thread only.
struct NavigationBarAppearance {
  std::optional<bool> translucent;
  std::optional<graphics::Color> tintColor;
  std::optional<graphics::Color> barTintColor;
  std::optional<TitleTextAttributes> titleTextAttributes;

  void apply(NavigationBar& bar) const;
};

// The bar at the top of a navigation controller, 44 points high. It shows the top item of its
// stack: the title (or the item's title view) centred, the item's left buttons (or, without them,
// a back button: an arrow and the title of the item below, its back item's title, or "Back") from
// the left edge and the right buttons from the right edge. The back button is hidden when there
// is no item below or the top item hides it. Its background is the bar tint colour (a light grey,
// or white when opaque, without one) or the background image. Main thread only; the back action
// runs on the main thread.
class NavigationBar : public View {
 public:
  static constexpr double height = 44;
  static constexpr graphics::Color defaultTintColor{0, 122.0 / 255, 1, 1};
  static constexpr double titleFontSize = 17;
  // The back button's text when the back item's title is empty.
  static constexpr const char* backChevron = "\u2039";
  // Between the back arrow and the back button's title.
  static constexpr double backTitleGap = 6;

  NavigationBar();
  static std::shared_ptr<NavigationBar> make() { return std::make_shared<NavigationBar>(); }
  // What new bars take (bars made before a change keep their look; apply it to them).
  static NavigationBarAppearance& appearance();
  ~NavigationBar() override;

  // Bottom first; the last is shown.
  const std::vector<NavigationItemPtr>& items() const { return items_; }
  void setItems(std::vector<NavigationItemPtr> items);
  NavigationItemPtr topItem() const { return items_.empty() ? nullptr : items_.back(); }
  NavigationItemPtr backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }
  // What the back button does (the navigation controller pops).
  void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }

  const std::optional<graphics::Color>& barTintColor() const { return barTintColor_; }
  void setBarTintColor(std::optional<graphics::Color> color);
  // The colour of the buttons' titles.
  const graphics::Color& tintColor() const { return tintColor_; }
  void setTintColor(graphics::Color color);
  // True unless set; content may extend under a translucent bar.
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent);
  const TitleTextAttributes& titleTextAttributes() const { return titleAttributes_; }
  void setTitleTextAttributes(TitleTextAttributes attributes);
  const std::optional<graphics::Image>& backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(std::optional<graphics::Image> image);
  // The arrow at the left of the back button, drawn as a template in the tint (a chevron unless
  // set; an image that asks for its own colours keeps them).
  const graphics::Image& backIndicatorImage() const { return backIndicator_; }
  void setBackIndicatorImage(std::optional<graphics::Image> image);
  // Drawn along the bar's bottom edge, just below it.
  const std::optional<graphics::Image>& shadowImage() const { return shadowImage_; }
  void setShadowImage(std::optional<graphics::Image> image);

  // The views shown now, for the screen and for tests.
  const LabelPtr& titleLabel() const { return titleLabel_; }
  const ButtonPtr& backButton() const { return backButton_; }
  // The title view of the top item while it has one, else null.
  ViewPtr shownTitleView() const;
  // Left to right.
  const std::vector<ViewPtr>& leftItemViews() const { return leftViews_; }
  // Right to left.
  const std::vector<ViewPtr>& rightItemViews() const { return rightViews_; }

  void layoutSubviews() override;
  graphics::Size intrinsicContentSize() const override { return {noIntrinsicMetric, height}; }

 private:
  void refresh();
  void refreshBackground();
  void releaseItems();
  std::vector<ViewPtr> makeViews(const std::vector<BarButtonItemPtr>& items);
  void place(View& view, double x, double width);

  std::vector<NavigationItemPtr> items_;
  std::function<void()> backAction_;
  std::optional<graphics::Color> barTintColor_;
  graphics::Color tintColor_ = defaultTintColor;
  bool translucent_ = true;
  TitleTextAttributes titleAttributes_;
  std::optional<graphics::Image> backgroundImage_;
  std::optional<graphics::Image> shadowImage_;
  graphics::Image backIndicator_;
  ImageViewPtr backgroundView_;
  ImageViewPtr shadowView_;
  LabelPtr titleLabel_;
  ButtonPtr backButton_;
  ViewPtr titleView_;
  std::vector<ViewPtr> leftViews_;
  std::vector<ViewPtr> rightViews_;
  std::vector<BarButtonItemPtr> leftItems_;
  std::vector<BarButtonItemPtr> rightItems_;
};

using NavigationBarPtr = std::shared_ptr<NavigationBar>;

}  // namespace ui
