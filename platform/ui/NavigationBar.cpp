/*
 * Rebuilds the bar's contents from its items instead of patching them. The look setters store a
 * value and call refreshBackground (colour and images) or refresh (title, back button, button
 * views); both then ask for a layout, and layoutSubviews sets the frames. The top item, the one
 * below it and the shown button items hold change handlers that capture this bar and lead back to
 * refresh, so the handlers must be cleared when items leave or the bar dies. The standard back
 * arrow is computed once and shared by the bars.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ui/BarItemViews.h"

namespace ui {

namespace {

constexpr graphics::Color translucentBarColor{0.97, 0.97, 0.97, 0.94};
constexpr graphics::Color opaqueBarColor{1, 1, 1, 1};
constexpr graphics::Color defaultTitleColor{0, 0, 0, 1};

// A size the view already has wins, and the intrinsic size fills only a dimension that is not
// positive: bounds of 0 x 30 with an intrinsic 50 x 20 give 50 x 30. A dimension unknown to both
// stays as it is, so callers must cope with zero.
graphics::Size fittedSize(const View& view) {
  graphics::Size size = view.bounds().size;
  const graphics::Size intrinsic = view.intrinsicContentSize();
  if (size.width <= 0 && intrinsic.width > 0) size.width = intrinsic.width;
  if (size.height <= 0 && intrinsic.height > 0) size.height = intrinsic.height;
  return size;
}

// The standard back arrow: a "<" of two strokes, 12 x 21 points at two pixels a point, white
// on transparent with smoothed edges (it is drawn as a template, so only its alpha counts).
graphics::Image makeChevron() {
  constexpr int scale = 2;
  constexpr int width = 12 * scale;
  constexpr int height = 21 * scale;
  constexpr double halfStroke = 1.5 * scale;
  // The extra pixel beyond the half stroke leaves room for the smoothed edge, which reaches half a
  // pixel past the stroke. In the 24 x 42 bitmap the arrow runs from (20, 4) through the tip (4,
  // 21) to (20, 38).
  const double tipX = halfStroke + 1;
  const double endX = width - halfStroke - 1;
  const double topY = halfStroke + 1;
  const double bottomY = height - halfStroke - 1;
  const double midY = height / 2.0;
  auto distanceToSegment = [](double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    // t is the position of the nearest point along the segment. Clamping it to 0..1 measures from
    // the end points beyond the ends, which rounds the stroke's ends.
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
  };
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width * height * 4), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      // Taking the nearer stroke joins the two at the tip without counting their overlap twice.
      const double distance = std::min(distanceToSegment(px, py, endX, topY, tipX, midY),
                                       distanceToSegment(px, py, tipX, midY, endX, bottomY));
      // Full alpha up to 2.5 pixels from the centre line, half at 3 and none from 3.5 on.
      const double coverage = std::clamp(halfStroke + 0.5 - distance, 0.0, 1.0);
      uint8_t* pixel = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
      pixel[0] = pixel[1] = pixel[2] = 255;
      pixel[3] = static_cast<uint8_t>(std::lround(coverage * 255));
    }
  }
  auto image = graphics::Image::fromRGBA(width, height, pixels, width * 4);
  return image ? image->withScale(scale) : graphics::Image();
}

const graphics::Image& standardBackIndicator() {
  static const graphics::Image chevron = makeChevron();
  return chevron;
}

}  // namespace

NavigationBarAppearance& NavigationBar::appearance() {
  static NavigationBarAppearance shared;
  return shared;
}

// Goes through the bar's own setters, so each part that is set also refreshes the bar; unset parts
// are not touched.
void NavigationBarAppearance::apply(NavigationBar& bar) const {
  if (translucent) bar.setTranslucent(*translucent);
  if (tintColor) bar.setTintColor(*tintColor);
  if (barTintColor) bar.setBarTintColor(*barTintColor);
  if (titleTextAttributes) bar.setTitleTextAttributes(*titleTextAttributes);
}

// The subviews must exist before the two refresh calls, which use them without null checks. The
// shared appearance comes last so that it overrides the defaults.
NavigationBar::NavigationBar() : View(graphics::Rect{{0, 0}, {0, height}}) {
  backgroundView_ = std::make_shared<ImageView>();
  backgroundView_->setHidden(true);
  addSubview(backgroundView_);
  shadowView_ = std::make_shared<ImageView>();
  shadowView_->setHidden(true);
  addSubview(shadowView_);
  titleLabel_ = Label::make();
  titleLabel_->setTextAlignment(TextAlignment::center);
  addSubview(titleLabel_);
  backButton_ = Button::make(ButtonType::system);
  backButton_->setHidden(true);
  backIndicator_ = standardBackIndicator();
  // Equal and opposite insets move the title 6 points right without narrowing it; the content
  // inset below widens the button by the same 6 to make room.
  backButton_->setTitleEdgeInsets({0, backTitleGap, 0, -backTitleGap});
  backButton_->setContentEdgeInsets({0, 0, 0, backTitleGap});
  // The button lives inside the bar, so the bar outlives every tap on it.
  backButton_->addTarget(this, ControlEvent::touchUpInside, [this] {
    if (backAction_) {
      // Runs a copy, because the action may replace backAction_ while it is still running.
      auto action = backAction_;
      action();
    }
  });
  addSubview(backButton_);
  refreshBackground();
  refresh();
  appearance().apply(*this);
}

// Items are shared and can outlive the bar, so no handler capturing this may stay on them.
NavigationBar::~NavigationBar() {
  releaseItems();
  for (const auto& item : items_) item->setChangeHandler({});
}

void NavigationBar::setItems(std::vector<NavigationItemPtr> items) {
  // Must run before items_ is replaced, or items that leave would keep calling this bar.
  for (const auto& item : items_) item->setChangeHandler({});
  items_ = std::move(items);
  // With nulls gone, the item below the top is a real one: {A, null, B} shows B with A behind it.
  std::erase(items_, nullptr);
  // Only the top item and the one below it show; a change of either refreshes the bar.
  for (const auto& item : {topItem(), backItem()}) {
    if (item) item->setChangeHandler([this] { refresh(); });
  }
  refresh();
}

void NavigationBar::setBarTintColor(std::optional<graphics::Color> color) {
  barTintColor_ = color;
  refreshBackground();
}

void NavigationBar::setTintColor(graphics::Color color) {
  tintColor_ = color;
  refresh();
}

void NavigationBar::setTranslucent(bool translucent) {
  translucent_ = translucent;
  refreshBackground();
}

void NavigationBar::setTitleTextAttributes(TitleTextAttributes attributes) {
  titleAttributes_ = std::move(attributes);
  refresh();
}

void NavigationBar::setBackgroundImage(std::optional<graphics::Image> image) {
  backgroundImage_ = std::move(image);
  refreshBackground();
}

void NavigationBar::setShadowImage(std::optional<graphics::Image> image) {
  shadowImage_ = std::move(image);
  refreshBackground();
}

void NavigationBar::setBackIndicatorImage(std::optional<graphics::Image> image) {
  // Without an image the standard arrow comes back, so backIndicator_ can be read without a check.
  backIndicator_ = image ? *image : standardBackIndicator();
  refresh();
}

ViewPtr NavigationBar::shownTitleView() const {
  return titleView_;
}

void NavigationBar::refreshBackground() {
  // A bar tint wins over translucency, which only picks between the two default colours.
  setBackgroundColor(barTintColor_.value_or(translucent_ ? translucentBarColor : opaqueBarColor));
  backgroundView_->setImage(backgroundImage_);
  backgroundView_->setHidden(!backgroundImage_);
  shadowView_->setImage(shadowImage_);
  shadowView_->setHidden(!shadowImage_);
  setNeedsLayout();
}

// Undoes makeViews for both sides: takes the views out, then clears the handler and shown view of
// the items they were made for. It works from the bar's own lists, since the top item's may have
// changed by now.
void NavigationBar::releaseItems() {
  for (const auto& view : leftViews_) view->removeFromSuperview();
  for (const auto& view : rightViews_) view->removeFromSuperview();
  for (const auto* items : {&leftItems_, &rightItems_}) {
    for (const auto& item : *items) {
      item->setChangeHandler({});
      item->setShownView(nullptr);
    }
  }
  leftViews_.clear();
  rightViews_.clear();
  leftItems_.clear();
  rightItems_.clear();
}

// The result matches items index for index; layoutSubviews relies on that to pair each view with
// its item when it asks for the width.
std::vector<ViewPtr> NavigationBar::makeViews(const std::vector<BarButtonItemPtr>& items) {
  std::vector<ViewPtr> views;
  for (const auto& item : items) {
    auto view = detail::makeBarItemView(item, tintColor_);
    item->setShownView(view);
    item->setChangeHandler([this] { refresh(); });
    addSubview(view);
    views.push_back(std::move(view));
  }
  return views;
}

// Takes down the old title view and button views, then builds them again from the current top and
// back items. It copes with an empty stack: the title is blank and the back button hidden.
void NavigationBar::refresh() {
  releaseItems();
  // The title view belongs to the item and may have been put into another view since; then it must
  // stay there.
  if (titleView_ && titleView_->superview().get() == this) titleView_->removeFromSuperview();
  titleView_.reset();

  const auto top = topItem();
  const auto back = backItem();
  if (top && top->titleView()) {
    titleView_ = top->titleView();
    addSubview(titleView_);
  }
  titleLabel_->setHidden(titleView_ != nullptr);
  titleLabel_->setText(top && !titleView_ ? top->title().value_or("") : "");
  titleLabel_->setFont(titleAttributes_.font.value_or(graphics::Font::boldSystem(titleFontSize)));
  titleLabel_->setTextColor(titleAttributes_.foregroundColor.value_or(defaultTitleColor));

  const bool showsBack = back && top && !top->hidesBackButton() && top->leftBarButtonItems().empty();
  std::string backTitle = "Back";
  if (back) {
    // A back item's title wins even when it is empty, then the title of the item below, then
    // "Back". An item titled "Inbox" whose back item says "Mail" gives "Mail".
    if (back->backBarButtonItem() && back->backBarButtonItem()->title()) {
      backTitle = *back->backBarButtonItem()->title();
    } else if (back->title()) {
      backTitle = *back->title();
    }
  }
  // The bar draws no back chevron of its own: an empty back title (a screen that wants the arrow
  // alone) shows one as text, so that the way back never shrinks to nothing.
  if (backTitle.empty()) backTitle = backChevron;
  backButton_->setTitle(backTitle, ControlState::normal);
  backButton_->setTitleColor(tintColor_, ControlState::normal);
  backButton_->setTintColor(tintColor_);
  // Only an image with no stated mode is turned into a template, so one with an explicit mode
  // keeps it.
  backButton_->setImage(backIndicator_.renderingMode() == graphics::ImageRenderingMode::automatic
                            ? backIndicator_.withRenderingMode(graphics::ImageRenderingMode::alwaysTemplate)
                            : backIndicator_,
                        ControlState::normal);
  backButton_->titleLabel()->setFont(graphics::Font::system(detail::barItemFontSize));
  // Comes after the title, image and font, which decide the size; layoutSubviews reads the width
  // from the resulting bounds.
  backButton_->sizeToFit();
  backButton_->setHidden(!showsBack);

  if (top) {
    leftItems_ = top->leftBarButtonItems();
    leftViews_ = makeViews(leftItems_);
    rightItems_ = top->rightBarButtonItems();
    rightViews_ = makeViews(rightItems_);
  }
  setNeedsLayout();
}

// Centres the view vertically and caps it at the bar's height; a view of unknown height fills the
// bar. In a 44 point bar a 30 point view lands at y = 7.
void NavigationBar::place(View& view, double x, double width) {
  const double barHeight = bounds().size.height;
  const graphics::Size size = fittedSize(view);
  const double itemHeight = std::min(size.height > 0 ? size.height : barHeight, barHeight);
  view.setFrame({{x, (barHeight - itemHeight) / 2}, {width, itemHeight}});
}

void NavigationBar::layoutSubviews() {
  View::layoutSubviews();
  const double width = bounds().size.width;
  const double barHeight = bounds().size.height;
  backgroundView_->setFrame(bounds());
  if (shadowImage_) shadowView_->setFrame({{0, barHeight}, {width, shadowImage_->size().height}});

  // The outermost button at each end takes clicks up to the bar's end, across the gap before it:
  // a bar at the window's edge leaves no strip there that does nothing.
  backButton_->setTouchOutsets({});
  // left is the first free x from the left and right the last free x from the right. Both move
  // inwards past each view and its gap, and what remains between them is the title's room.
  double left = detail::barItemGap;
  if (!backButton_->isHidden()) {
    const double itemWidth = fittedSize(*backButton_).width;
    place(*backButton_, left, itemWidth);
    backButton_->setTouchOutsets({0, left, 0, 0});
    left += itemWidth + detail::barItemGap;
  }
  for (std::size_t i = 0; i < leftViews_.size(); ++i) {
    const double itemWidth = detail::barItemWidth(*leftItems_[i], *leftViews_[i]);
    place(*leftViews_[i], left, itemWidth);
    leftViews_[i]->setTouchOutsets(i == 0 && backButton_->isHidden() ? EdgeInsets{0, left, 0, 0} : EdgeInsets{});
    left += itemWidth + detail::barItemGap;
  }
  double right = width - detail::barItemGap;
  for (std::size_t i = 0; i < rightViews_.size(); ++i) {
    const double itemWidth = detail::barItemWidth(*rightItems_[i], *rightViews_[i]);
    right -= itemWidth;
    place(*rightViews_[i], right, itemWidth);
    // For the first view this difference is exactly the gap at the bar's right end; the others get
    // no extra touch area.
    rightViews_[i]->setTouchOutsets(i == 0 ? EdgeInsets{0, 0, 0, width - right - itemWidth} : EdgeInsets{});
    right -= detail::barItemGap;
  }

  // Centred in the bar, pushed aside by the buttons when they leave too little room.
  View& title = titleView_ ? *titleView_ : *titleLabel_;
  graphics::Size size = titleView_ ? fittedSize(*titleView_) : titleLabel_->sizeThatFits({});
  const double room = std::max(0.0, right - left);
  size.width = std::min(size.width, room);
  size.height = std::min(size.height > 0 ? size.height : barHeight, barHeight);
  // The outer max keeps clamp's upper bound from falling below the lower one, which clamp does not
  // allow, when the buttons leave no room. In a 320 point bar with left 120 and right 300, a 120
  // point title would centre at x = 100 and is moved to 120.
  const double x = std::clamp(width / 2 - size.width / 2, left, std::max(left, right - size.width));
  title.setFrame({{x, (barHeight - size.height) / 2}, size});
}

}  // namespace ui
