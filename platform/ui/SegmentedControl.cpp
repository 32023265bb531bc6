/*
 * Computes the geometry of a row of text segments and keeps a selection stripe, a box fill and a
 * scroll bar, all subviews, in step with it. Segment frames are not cached: each query measures
 * the titles again, and the indicator, the hit test and the scroll limits all derive from that
 * result. Setters for titles and appearance store their value and go through changed(), which
 * places everything anew. The scroll offset is the bounds origin, and setScrollOffset is where it
 * gets clamped and moved. A touch ends as a scroll once it has become a drag, otherwise possibly
 * as a selection.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"

namespace ui {

namespace {

constexpr double kDefaultTitleSize = 19;
constexpr graphics::Color kDefaultTitleColor{0, 0, 0, 1};
constexpr graphics::Color kDefaultBackground{1, 1, 1, 1};
// Grey at half strength reads on light and dark backgrounds alike, as a scroll view's bar does.
constexpr graphics::Color kScrollIndicatorColor{0.5, 0.5, 0.5, 0.5};

}  // namespace

SegmentedControl::SegmentedControl() : SegmentedControl(graphics::Rect{}) {}

// The selected index is already 0 although there are no titles yet. selectionIndicatorRect gives
// an empty rectangle until setSectionTitles brings a first segment, which then counts as selected.
SegmentedControl::SegmentedControl(const graphics::Rect& frame) : Control(frame) {
  addIndicatorViews();
}

SegmentedControl::SegmentedControl(std::vector<std::string> sectionTitles) : sectionTitles_(std::move(sectionTitles)) {
  addIndicatorViews();
}

void SegmentedControl::addIndicatorViews() {
  setBackgroundColor(kDefaultBackground);
  // Segments scrolled out of the control stay hidden.
  setClipsToBounds(true);
  box_ = View::make();
  stripe_ = View::make();
  scrollIndicator_ = View::make();
  scrollIndicator_->setBackgroundColor(kScrollIndicatorColor);
  scrollIndicator_->setCornerRadius(scrollIndicatorThickness / 2);
  scrollIndicator_->setAlpha(0);
  for (const auto& view : {scrollIndicator_, box_, stripe_}) {
    // A touch on the stripe, box or bar is meant for the control itself, whose tracking methods
    // work out the segment.
    view->setUserInteractionEnabled(false);
    addSubview(view);
  }
  updateIndicator(false);
  updateScrollIndicator();
}

void SegmentedControl::changed() {
  setNeedsDisplay();
  updateIndicator(false);
  // Passing the current offset back in clamps it to the new limit: if shorter titles cut the
  // maximum from 80 to 30, an offset of 80 becomes 30. The bar still needs its own update
  // afterwards, because an unchanged offset returns early while the bar's length may differ.
  setScrollOffset(scrollOffset());
  updateScrollIndicator();
}

void SegmentedControl::setSectionTitles(std::vector<std::string> titles) {
  sectionTitles_ = std::move(titles);
  // Going from three titles to two turns index 2 into noSegment and leaves index 1 alone. An empty
  // list also clears the initial 0, so titles set after it start with none selected.
  if (selectedIndex_ >= int(sectionTitles_.size())) selectedIndex_ = noSegment;
  changed();
}

void SegmentedControl::setSelectedSegmentIndex(int index, bool animated) {
  if (index < 0 || index >= int(sectionTitles_.size())) index = noSegment;
  // Selecting the current segment again also skips the centring, so a row the user has scrolled
  // away stays where it is.
  if (index == selectedIndex_) return;
  selectedIndex_ = index;
  setNeedsDisplay();
  updateIndicator(animated);
  scrollToSelectedSegment(animated);
}

void SegmentedControl::setSegmentEdgeInset(const EdgeInsets& inset) {
  segmentEdgeInset_ = inset;
  changed();
}

void SegmentedControl::setSelectionStyle(SelectionStyle style) {
  selectionStyle_ = style;
  changed();
}

void SegmentedControl::setSelectionIndicatorLocation(SelectionIndicatorLocation location) {
  indicatorLocation_ = location;
  changed();
}

void SegmentedControl::setSegmentWidthStyle(SegmentWidthStyle style) {
  widthStyle_ = style;
  changed();
}

void SegmentedControl::setSelectionIndicatorHeight(double height) {
  indicatorHeight_ = std::max(height, 0.0);
  changed();
}

void SegmentedControl::setSelectionIndicatorColor(graphics::Color color) {
  indicatorColor_ = color;
  changed();
}

void SegmentedControl::setTitleTextAttributes(TextAttributes attributes) {
  titleAttributes_ = std::move(attributes);
  changed();
}

void SegmentedControl::setSelectedTitleTextAttributes(TextAttributes attributes) {
  selectedTitleAttributes_ = std::move(attributes);
  changed();
}

graphics::Font SegmentedControl::titleFont(bool selected) const {
  if (selected && selectedTitleAttributes_.font) return *selectedTitleAttributes_.font;
  return titleAttributes_.font.value_or(graphics::Font::system(kDefaultTitleSize));
}

graphics::Color SegmentedControl::titleColor(bool selected) const {
  if (selected && selectedTitleAttributes_.color) return *selectedTitleAttributes_.color;
  return titleAttributes_.color.value_or(kDefaultTitleColor);
}

std::vector<graphics::Rect> SegmentedControl::segmentFrames() const {
  // Widths follow the normal font, so that selecting a segment never moves the others.
  const auto measurer = graphics::TextMeasurer::current();
  const graphics::Font font = titleFont(false);
  const double insets = segmentEdgeInset_.left + segmentEdgeInset_.right;
  std::vector<double> widths;
  widths.reserve(sectionTitles_.size());
  for (const auto& title : sectionTitles_) widths.push_back(std::ceil(measurer->measure(title, font).width) + insets);
  // Even shares apply only while the widest title fits: in a control 300 wide, three segments
  // needing 60, 80 and 70 get 100 each, but if one needs 120 all get 120 and the row of 360
  // scrolls. The empty check guards the division and the dereference of max_element.
  if (widthStyle_ == SegmentWidthStyle::fixed && !widths.empty()) {
    const double even = bounds().size.width / double(widths.size());
    const double width = std::max(even, *std::max_element(widths.begin(), widths.end()));
    std::fill(widths.begin(), widths.end(), width);
  }
  std::vector<graphics::Rect> frames;
  frames.reserve(widths.size());
  double x = 0;
  for (double width : widths) {
    frames.push_back({{x, 0}, {width, bounds().size.height}});
    x += width;
  }
  return frames;
}

double SegmentedControl::contentWidth() const {
  const auto frames = segmentFrames();
  return frames.empty() ? 0 : frames.back().origin.x + frames.back().size.width;
}

double SegmentedControl::maximumScrollOffset() const {
  // The inset counts as extra content: a row of 360 with an inset of 40 in a control 300 wide
  // scrolls to 100, where the last segment ends at 260 on screen, 40 short of the edge.
  return std::max(0.0, contentWidth() + trailingInset_ - bounds().size.width);
}

void SegmentedControl::setTrailingContentInset(double inset) {
  // An infinite inset would lift the upper limit on scrolling, so a non-finite one counts as 0.
  trailingInset_ = std::isfinite(inset) ? std::max(inset, 0.0) : 0.0;
  setScrollOffset(scrollOffset());
  updateScrollIndicator();
}

void SegmentedControl::setScrollOffset(double offset, bool animated) {
  offset = std::clamp(offset, 0.0, maximumScrollOffset());
  // layoutSubviews, changed and setTrailingContentInset pass the current offset through here.
  // Unless clamping moves it, this return keeps them from flashing the bar or calling the block.
  if (offset == bounds().origin.x) return;
  const graphics::Rect target{{offset, bounds().origin.y}, bounds().size};
  // The bar lies in the bounds that move, so it is placed in the same step, or it would be carried
  // off with the segments. The lambda refers to locals and must run before this method returns.
  const auto scroll = [&] {
    setBounds(target);
    updateScrollIndicator();
    if (scrollOffsetChangeBlock) scrollOffsetChangeBlock(offset);
  };
  flashScrollIndicator();
  if (animated) {
    View::animate(selectionAnimationDuration, scroll);
  } else {
    scroll();
  }
}

void SegmentedControl::scrollToSelectedSegment(bool animated) {
  const auto frames = segmentFrames();
  if (selectedIndex_ < 0 || selectedIndex_ >= int(frames.size())) return;
  const graphics::Rect& segment = frames[std::size_t(selectedIndex_)];
  // Takes the segment's middle less half the visible width and leaves the ends to the clamp: a
  // segment from 200 to 300 in a control 150 wide asks for 175, one from 0 to 100 asks for -25 and
  // gets 0.
  setScrollOffset(segment.origin.x + segment.size.width / 2 - bounds().size.width / 2, animated);
}

void SegmentedControl::scrollWheel(graphics::Point location, graphics::Point delta) {
  if (!isScrollable()) {
    Control::scrollWheel(location, delta);
    return;
  }
  // A plain wheel turns vertically; either axis moves the row.
  setScrollOffset(scrollOffset() + (delta.x != 0 ? delta.x : delta.y));
}

int SegmentedControl::segmentIndexAt(graphics::Point point) const {
  const auto frames = segmentFrames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const graphics::Rect& f = frames[i];
    // The right and bottom edges are excluded, so a point on the border between two segments
    // belongs to the second one only.
    if (point.x >= f.origin.x && point.x < f.origin.x + f.size.width && point.y >= f.origin.y &&
        point.y < f.origin.y + f.size.height) {
      return int(i);
    }
  }
  return noSegment;
}

graphics::Rect SegmentedControl::selectionIndicatorRect(int index) const {
  const auto frames = segmentFrames();
  if (index < 0 || index >= int(frames.size())) return {};
  const graphics::Rect segment = frames[std::size_t(index)];
  // The box style ignores location and height here; updateIndicator cuts its stripe out of this
  // full rectangle.
  if (selectionStyle_ == SelectionStyle::box) return segment;
  const double height = indicatorLocation_ == SelectionIndicatorLocation::none ? 0 : indicatorHeight_;
  const double y = indicatorLocation_ == SelectionIndicatorLocation::down
                       ? segment.origin.y + segment.size.height - height
                       : segment.origin.y;
  const double middle = segment.origin.x + segment.size.width / 2;
  switch (selectionStyle_) {
    case SelectionStyle::textWidthStripe: {
      const double text = std::ceil(
          graphics::TextMeasurer::current()->measure(sectionTitles_[std::size_t(index)], titleFont(false)).width);
      // Segment widths already include the text, so this limit takes effect only when the insets
      // add up to less than zero.
      const double width = std::min(text, segment.size.width);
      return {{middle - width / 2, y}, {width, height}};
    }
    case SelectionStyle::arrow:
      // Twice as wide as high: a height of 5 around a middle of 100 spans 95 to 105.
      return {{middle - height, y}, {2 * height, height}};
    case SelectionStyle::fullWidthStripe:
    case SelectionStyle::box:
      break;
  }
  return {{segment.origin.x, y}, {segment.size.width, height}};
}

void SegmentedControl::updateIndicator(bool animated) {
  const bool selected = selectedIndex_ != noSegment;
  // The box style fills the segment and keeps a full-width stripe on it; the arrow is drawn.
  const bool stripeShown =
      selected && selectionStyle_ != SelectionStyle::arrow && indicatorLocation_ != SelectionIndicatorLocation::none;
  const bool boxShown = selected && selectionStyle_ == SelectionStyle::box;
  graphics::Rect stripe = selectionIndicatorRect(selectedIndex_);
  if (boxShown) {
    // In a segment 40 high, a stripe of 5 at the bottom starts at 35.
    const double height = indicatorHeight_;
    const double y = indicatorLocation_ == SelectionIndicatorLocation::down
                         ? stripe.origin.y + stripe.size.height - height
                         : stripe.origin.y;
    stripe = {{stripe.origin.x, y}, {stripe.size.width, height}};
  }
  stripe_->setBackgroundColor(indicatorColor_);
  box_->setBackgroundColor(graphics::Color{indicatorColor_.red, indicatorColor_.green, indicatorColor_.blue,
                                           indicatorColor_.alpha * boxOpacity});
  // A stripe that appears jumps into place; one that was shown slides.
  const bool slide = animated && !stripe_->isHidden();
  // Must come after the slide test, which needs to know whether the stripe was visible before this
  // update.
  stripe_->setHidden(!stripeShown);
  box_->setHidden(!boxShown);
  const auto place = [&] {
    if (stripeShown) stripe_->setFrame(stripe);
    if (boxShown) box_->setFrame(selectionIndicatorRect(selectedIndex_));
  };
  if (slide) {
    View::animate(selectionAnimationDuration, place);
  } else {
    place();
  }
}

void SegmentedControl::updateScrollIndicator() {
  if (!scrollIndicator_) return;
  const double maximum = maximumScrollOffset();
  const graphics::Size size = bounds().size;
  const double track = size.width - trailingInset_;
  // Past this point both values are positive, which the divisions below rely on.
  scrollIndicator_->setHidden(maximum <= 0 || track <= 0);
  if (maximum <= 0 || track <= 0) return;
  // The track shows the whole row; the bar the part of it that the control shows.
  const double length = track * track / (track + maximum);
  const double offset = std::clamp(scrollOffset(), 0.0, maximum);
  // The leading offset cancels the scrolling, and the second term moves the bar along its track.
  // With a track of 300, a maximum of 300 and a length of 150, offset 150 gives 225, which is 75
  // on screen; offset 300 gives 450, so the bar ends at the visible right edge.
  const double x = offset + offset / maximum * (track - length);
  // Along the edge away from the selection stripe: beside the chosen segment's underline, a grey
  // bar that starts where it starts reads as a progress bar's track.
  const double y = indicatorLocation_ == SelectionIndicatorLocation::down ? 0 : size.height - scrollIndicatorThickness;
  scrollIndicator_->setFrame({{x, y}, {length, scrollIndicatorThickness}});
}

void SegmentedControl::flashScrollIndicator() {
  if (!scrollIndicator_) return;
  // Each movement restarts the wait, so the bar stays up during a drag and fades only after the
  // last change.
  if (scrollIndicatorFade_) scrollIndicatorFade_->cancel();
  scrollIndicator_->setAlpha(1);
  // The delayed work can outlive the control, so it holds the bar weakly and does nothing once the
  // bar is gone.
  std::weak_ptr<View> weakBar = scrollIndicator_;
  scrollIndicatorFade_ = dispatch::main().after(scrollIndicatorLingerSeconds, [weakBar] {
    View::animate(scrollIndicatorFadeSeconds, [weakBar] {
      if (auto bar = weakBar.lock()) bar->setAlpha(0);
    });
  });
}

void SegmentedControl::layoutSubviews() {
  Control::layoutSubviews();
  updateIndicator(false);
  // A wider control or fewer segments may leave the offset past the end.
  setScrollOffset(scrollOffset());
  updateScrollIndicator();
}

bool SegmentedControl::beginTracking(const Touch& touch) {
  dragStart_ = touch.locationIn(nullptr);
  dragStartOffset_ = scrollOffset();
  dragging_ = false;
  return true;
}

bool SegmentedControl::continueTracking(const Touch& touch) {
  // While dragging is off or the row fits, dragging_ is not set here, so even a long slide can
  // still select the segment it ends on.
  if (!userDraggable_ || !isScrollable()) return true;
  const double moved = touch.locationIn(nullptr).x - dragStart_.x;
  // The threshold counts only until it is crossed; after that, moving back within it still
  // scrolls.
  if (!dragging_ && std::abs(moved) < dragThreshold) return true;
  dragging_ = true;
  // The content follows the finger.
  setScrollOffset(dragStartOffset_ - moved);
  return true;
}

void SegmentedControl::endTracking(const Touch& touch) {
  if (dragging_) {
    dragging_ = false;
    return;
  }
  if (!isTouchInside()) return;
  // A lift in the margin around the segments counts for the segment beside it.
  const graphics::Point location = touch.locationIn(this);
  const graphics::Rect box = bounds();
  // Subtracting 1 keeps the point inside the hit test's excluded edge: with bounds from 0 to 300,
  // a lift at 310 becomes 299 and hits a last segment that ends at 300.
  const int index = segmentIndexAt({std::max(box.origin.x, std::min(location.x, box.origin.x + box.size.width - 1)),
                                    std::max(box.origin.y, std::min(location.y, box.origin.y + box.size.height - 1))});
  // Free space after the last segment, as narrow dynamic widths leave, gives noSegment and keeps
  // the selection.
  if (index == noSegment || index == selectedIndex_) return;
  setSelectedSegmentIndex(index, true);
  // The block may tear the control down (the app closes the chooser from it).
  ViewPtr keep = sharedView();
  // Runs a copy, since the handler may replace or clear indexChangeBlock while it is running. The
  // selection has already changed, so the handler reads the new index from the control.
  if (auto block = indexChangeBlock) block(index);
  sendActions(ControlEvent::valueChanged);
}

}  // namespace ui
