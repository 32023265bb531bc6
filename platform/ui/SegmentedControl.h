#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Control.h"
#include "platform/ui/EdgeInsets.h"

namespace ui {

// A row of text segments with a selection indicator, laid out headlessly: segment widths come
// from graphics::TextMeasurer::current(). Fixed widths share the bounds evenly (but never cut a
// title with its insets); dynamic widths follow each title plus the left and right insets,
// packed from the left edge. A tap on an unselected segment selects it (the indicator slides
// there), calls indexChangeBlock and then sends valueChanged; setSelectedSegmentIndex calls
// neither. The indicator is a subview, so that it moves with View::animate.
// When the segments together are wider than the control, it scrolls them sideways: the bounds
// origin is the scroll offset (so the segments and the indicator move with it), a finger drag or
// a wheel scrolls, and selecting a segment centres it as far as the ends allow.
// Everything runs on the main thread; indexChangeBlock is called synchronously from the touch.
class SegmentedControl : public Control {
 public:
  static constexpr int noSegment = -1;
  static constexpr double selectionAnimationDuration = 0.15;
  // The indicator's box style fills the selected segment at this opacity.
  static constexpr double boxOpacity = 0.2;

  enum class SelectionStyle { textWidthStripe = 0, fullWidthStripe = 1, box = 2, arrow = 3 };
  enum class SelectionIndicatorLocation { up = 0, down = 1, none = 2 };
  enum class SegmentWidthStyle { fixed = 0, dynamic = 1 };

  struct TextAttributes {
    std::optional<graphics::Font> font;
    std::optional<graphics::Color> color;
  };

  SegmentedControl();
  explicit SegmentedControl(const graphics::Rect& frame);
  explicit SegmentedControl(std::vector<std::string> sectionTitles);

  const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
  // Keeps the selected index when it is still a segment, else selects none.
  void setSectionTitles(std::vector<std::string> titles);

  // 0 when made (as the control always starts on its first segment); noSegment for none.
  int selectedSegmentIndex() const { return selectedIndex_; }
  // Out-of-range indexes select none.
  void setSelectedSegmentIndex(int index, bool animated = false);

  // Called with the new index when the user picks a segment.
  std::function<void(int index)> indexChangeBlock;

  // (0, 5, 0, 5) unless set.
  const EdgeInsets& segmentEdgeInset() const { return segmentEdgeInset_; }
  void setSegmentEdgeInset(const EdgeInsets& inset);
  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle style);
  SelectionIndicatorLocation selectionIndicatorLocation() const { return indicatorLocation_; }
  void setSelectionIndicatorLocation(SelectionIndicatorLocation location);
  SegmentWidthStyle segmentWidthStyle() const { return widthStyle_; }
  void setSegmentWidthStyle(SegmentWidthStyle style);
  // 5 unless set.
  double selectionIndicatorHeight() const { return indicatorHeight_; }
  void setSelectionIndicatorHeight(double height);
  const graphics::Color& selectionIndicatorColor() const { return indicatorColor_; }
  void setSelectionIndicatorColor(graphics::Color color);

  // Unset parts: the system font of 19 points, black. The selected title takes what its own
  // attributes leave unset from the normal ones.
  const TextAttributes& titleTextAttributes() const { return titleAttributes_; }
  void setTitleTextAttributes(TextAttributes attributes);
  const TextAttributes& selectedTitleTextAttributes() const { return selectedTitleAttributes_; }
  void setSelectedTitleTextAttributes(TextAttributes attributes);
  // The font and colour a segment's title is drawn in.
  graphics::Font titleFont(bool selected) const;
  graphics::Color titleColor(bool selected) const;

  // Each segment's rectangle in the bounds, packed from x = 0 (the scroll offset moves them).
  std::vector<graphics::Rect> segmentFrames() const;

  // --- Scrolling ---
  // A finger moved this far sideways scrolls instead of selecting.
  static constexpr double dragThreshold = 10;
  // The width of all the segments side by side.
  double contentWidth() const;
  // Whether the segments are wider than the control.
  bool isScrollable() const { return maximumScrollOffset() > 0; }
  double maximumScrollOffset() const;
  double scrollOffset() const { return bounds().origin.x; }
  // Kept between 0 and maximumScrollOffset; animated over selectionAnimationDuration.
  void setScrollOffset(double offset, bool animated = false);
  // Centres the selected segment as far as the ends allow (done on each change of selection).
  void scrollToSelectedSegment(bool animated);
  // Room at the end of the segments that they never stay under: a view laid over the control's
  // end (a drop-down arrow) leaves the last segment whole once scrolled to the end. 0 unless set.
  double trailingContentInset() const { return trailingInset_; }
  void setTrailingContentInset(double inset);
  // While the segments are wider than the control, a thin bar along its edge away from the
  // selection stripe (its top when the stripe is down, else its bottom) shows that they scroll:
  // its length is the part of them in view, its place where that part lies, as a scroll view's
  // indicator. Hidden otherwise. The room of trailingContentInset is no part of its track. As a
  // desktop's overlay scroll bar, it shows while the segments move and fades
  // `scrollIndicatorLingerSeconds` after they stop: standing still beside the chosen segment's
  // underline it would read as a progress bar.
  static constexpr double scrollIndicatorThickness = 3;
  static constexpr double scrollIndicatorLingerSeconds = 1.0;
  static constexpr double scrollIndicatorFadeSeconds = 0.3;
  const ViewPtr& scrollIndicatorView() const { return scrollIndicator_; }
  // Called with the new offset each time the segments scroll (inside the animation when the
  // scroll animates), so that a view laid over the control can keep its place on screen.
  std::function<void(double offset)> scrollOffsetChangeBlock;
  // True unless set: a drag across a scrollable control scrolls it.
  bool isUserDraggable() const { return userDraggable_; }
  void setUserDraggable(bool draggable) { userDraggable_ = draggable; }
  void scrollWheel(graphics::Point location, graphics::Point delta) override;
  // The segment under a point of the bounds, or noSegment.
  int segmentIndexAt(graphics::Point point) const;
  // Where the selection indicator goes for a segment (empty for none).
  graphics::Rect selectionIndicatorRect(int index) const;
  // The stripe (and the box fill behind the titles in the box style), for the display layer.
  const ViewPtr& stripeView() const { return stripe_; }
  const ViewPtr& boxView() const { return box_; }

  std::type_index contentType() const override { return typeid(SegmentedControl); }
  void layoutSubviews() override;

 protected:
  bool beginTracking(const Touch& touch) override;
  bool continueTracking(const Touch& touch) override;
  void endTracking(const Touch& touch) override;

 private:
  void addIndicatorViews();
  void changed();
  void updateIndicator(bool animated);
  void updateScrollIndicator();
  // Shows the bar now and fades it once the segments have stood still a moment.
  void flashScrollIndicator();

  std::vector<std::string> sectionTitles_;
  int selectedIndex_ = 0;
  EdgeInsets segmentEdgeInset_{0, 5, 0, 5};
  SelectionStyle selectionStyle_ = SelectionStyle::textWidthStripe;
  SelectionIndicatorLocation indicatorLocation_ = SelectionIndicatorLocation::up;
  SegmentWidthStyle widthStyle_ = SegmentWidthStyle::fixed;
  double indicatorHeight_ = 5;
  graphics::Color indicatorColor_{52 / 255.0, 181 / 255.0, 229 / 255.0, 1};
  TextAttributes titleAttributes_;
  TextAttributes selectedTitleAttributes_;
  ViewPtr stripe_;
  ViewPtr box_;
  ViewPtr scrollIndicator_;
  dispatch::WorkItemPtr scrollIndicatorFade_;
  bool userDraggable_ = true;
  double trailingInset_ = 0;
  // The touch that started on the control, in the window's space (the bounds move as it drags).
  graphics::Point dragStart_;
  double dragStartOffset_ = 0;
  bool dragging_ = false;
};

using SegmentedControlPtr = std::shared_ptr<SegmentedControl>;

}  // namespace ui
