/*
 * Runs the common part of a refresh strip: status text, arrow and spinner, the link to the scroll
 * view it is put in, and the refresh states. Scroll offsets arrive through an observer and go on
 * to `contentOffsetChanged`. `setState` is the centre: it swaps arrow and spinner, calls the owner
 * back when refreshing begins and ends in `showState`.
 */
#include "app/Views/RefreshBaseView.h"

#include "app/model/Util.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"

#include <algorithm>
#include <map>

namespace {

// Left of the centre, so that the arrow sits beside the centred status text.
constexpr double arrowOffsetFromCentre = 100;

}  // namespace

RefreshBaseView::RefreshBaseView(const graphics::Rect& frame) : ui::View(frame) {
  statusLabel = ui::Label::make();
  statusLabel->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
  statusLabel->setFont(graphics::Font::boldSystem(13));
  statusLabel->setTextColor(textColor());
  statusLabel->setBackgroundColor(std::nullopt);
  statusLabel->setTextAlignment(ui::TextAlignment::center);
  addSubview(statusLabel);

  arrowImage = std::make_shared<ui::ImageView>(graphics::Image::named("arrow.png"));
  arrowImage->setAutoresizingMask(ui::AutoresizingMask::flexibleLeftMargin | ui::AutoresizingMask::flexibleRightMargin);
  addSubview(arrowImage);

  activityView = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorView::Style::gray);
  // The spinner takes the arrow's bounds and mask because the two replace each other in the same
  // place.
  activityView->setBounds(arrowImage->bounds());
  activityView->setAutoresizingMask(arrowImage->autoresizingMask());
  addSubview(activityView);

  setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
  setBackgroundColor(std::nullopt);
}

RefreshBaseView::~RefreshBaseView() = default;

graphics::Color RefreshBaseView::textColor() {
  return {150 / 255.0, 150 / 255.0, 150 / 255.0, 1};
}

const std::string& RefreshBaseView::text(const std::string& key) {
  // Each key is looked up once and later calls return that first result. Map entries do not move,
  // so returned references stay valid as others are added.
  static std::map<std::string, std::string> texts;
  auto found = texts.find(key);
  if (found == texts.end()) found = texts.emplace(key, localizedString(key)).first;
  return found->second;
}

void RefreshBaseView::layoutSubviews() {
  ui::View::layoutSubviews();
  const graphics::Size size = bounds().size;
  // In a strip 320 wide the arrow's centre lies at 160 - 100 = 60.
  arrowImage->setCenter({size.width / 2 - arrowOffsetFromCentre, size.height / 2});
  activityView->setCenter(arrowImage->center());
}

void RefreshBaseView::willMoveToSuperview(ui::View* newSuperview) {
  // The old link goes first, so the strip does not observe two scroll views at once. After
  // removal, or under a superview that is no scroll view, it stays unlinked.
  if (auto old = scrollView.lock(); old && offsetObserver_) old->removeObserver(*offsetObserver_);
  offsetObserver_.reset();
  scrollView.reset();
  if (!newSuperview) return;
  auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(newSuperview->sharedView());
  if (!scroll) return;
  // Weak: the observer must not keep a strip alive that its scroll view let go.
  std::weak_ptr<RefreshBaseView> weak = std::static_pointer_cast<RefreshBaseView>(sharedView());
  offsetObserver_ = scroll->addOffsetObserver([weak](graphics::Point offset) {
    auto self = weak.lock();
    if (!self || !self->takesChanges()) return;
    if (auto scroll = self->scrollView.lock()) self->contentOffsetChanged(*scroll, offset);
  });
  scrollView = scroll;
  saveInset(*scroll);
}

void RefreshBaseView::setState(RefreshState state) {
  // The owner's callback may drop the list, and this strip with it.
  const ui::ViewPtr keepAlive = sharedView();
  if (state != state_) {
    oldState = state_;
    // Skipped when leaving `refreshing`, so what was saved earlier is still there for `showState`.
    if (state_ != RefreshState::refreshing) {
      if (auto scroll = scrollView.lock()) saveInset(*scroll);
    }
    // Set before the callback, so that a nested `setState` sees `refreshing` as the current state.
    state_ = state;
    if (state == RefreshState::normal) {
      arrowImage->setHidden(false);
      activityView->stopAnimating();
    } else if (state == RefreshState::refreshing) {
      arrowImage->setHidden(true);
      activityView->startAnimating();
      if (beginRefreshingCallback) beginRefreshingCallback();
      // The callback changed the state again and that change showed itself.
      if (state_ != state) return;
    }
  }
  // Also reached when the state has not changed, so a repeated call shows it again.
  showState(state);
}

// Asks for a refresh without starting it: the state waits in `willRefreshing` until `draw` moves
// it on, so the owner's callback runs once the strip is drawn.
void RefreshBaseView::beginRefreshing() {
  if (state_ == RefreshState::refreshing) return;
  setState(RefreshState::willRefreshing);
  setNeedsDisplay();
}

void RefreshBaseView::endRefreshing() {
  std::weak_ptr<RefreshBaseView> weak = std::static_pointer_cast<RefreshBaseView>(sharedView());
  // Queued even on the main thread, so a load that finishes inside the callback still lets
  // `refreshing` show first.
  dispatch::main().async([weak] {
    if (auto self = weak.lock()) self->setState(RefreshState::normal);
  });
}

void RefreshBaseView::draw(const graphics::Rect& rect) {
  (void)rect;
  if (state_ == RefreshState::willRefreshing) setState(RefreshState::refreshing);
}

void RefreshBaseView::settleContentOffset(ui::ScrollView& scrollView) {
  // During a drag the finger decides the offset, so it is left alone.
  if (scrollView.isDragging()) return;
  const graphics::Point offset = scrollView.contentOffset();
  const double low = scrollView.minimumContentOffset().y;
  const double high = scrollView.maximumContentOffset().y;
  // `std::clamp` needs its lower bound not to exceed the upper one, hence the inner maximum. With
  // low -64, high -200 and an offset of 30, the result is -64.
  const double settled = std::clamp(offset.y, low, std::max(low, high));
  if (settled != offset.y) scrollView.setContentOffset({offset.x, settled});
}
