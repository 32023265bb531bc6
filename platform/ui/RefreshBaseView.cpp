/*
 * Runs the state machine that the pull strips share and leaves what each state shows to the
 * subclass. Joining a scroll view installs an offset observer that feeds contentOffsetChanged;
 * setState then stores the state, switches arrow and spinner, calls the owner on entering
 * refreshing and ends in showState. beginRefreshing goes through willRefreshing, which draw turns
 * into refreshing, and endRefreshing returns to normal through the main queue. All of this relies
 * on the saved inset being the list's own, without the room a loading strip adds.
 */
#include "platform/ui/RefreshBaseView.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"

#include <algorithm>
#include <map>
#include <utility>

namespace ui {

namespace {

// Left of the centre, so that the arrow sits beside the centred status text.
constexpr double arrowOffsetFromCentre = 100;

}  // namespace

RefreshBaseView::RefreshBaseView(const graphics::Rect& frame) : View(frame) {
  statusLabel = Label::make();
  statusLabel->setAutoresizingMask(AutoresizingMask::flexibleWidth);
  statusLabel->setFont(graphics::Font::boldSystem(13));
  statusLabel->setTextColor(textColor());
  statusLabel->setBackgroundColor(std::nullopt);
  statusLabel->setTextAlignment(TextAlignment::center);
  addSubview(statusLabel);

  arrowImage = std::make_shared<ImageView>(graphics::Image::named("arrow.png"));
  arrowImage->setAutoresizingMask(AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleRightMargin);
  addSubview(arrowImage);

  activityView = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::gray);
  // The spinner takes the arrow's size and resizing mask, and layoutSubviews gives both one
  // centre, so that they swap on the same spot.
  activityView->setBounds(arrowImage->bounds());
  activityView->setAutoresizingMask(arrowImage->autoresizingMask());
  addSubview(activityView);

  setAutoresizingMask(AutoresizingMask::flexibleWidth);
  setBackgroundColor(std::nullopt);
}

RefreshBaseView::~RefreshBaseView() = default;

graphics::Color RefreshBaseView::textColor() {
  return {150 / 255.0, 150 / 255.0, 150 / 255.0, 1};
}

// A result equal to the key counts as a miss, and a key missing from both tables is returned as
// the text. The reference stays valid because entries are not erased and std::map does not move
// its nodes.
const std::string& RefreshBaseView::text(const std::string& key) {
  static std::map<std::string, std::string> texts;
  auto found = texts.find(key);
  if (found == texts.end()) {
    const auto& bundle = foundation::Bundle::main();
    std::string localized = bundle.localizedString(key);
    if (localized == key) localized = bundle.localizedString(key, "Localizable", "Base").value_or(key);
    found = texts.emplace(key, std::move(localized)).first;
  }
  return found->second;
}

void RefreshBaseView::setTitle(const std::string& title, RefreshState state) {
  if (title.empty()) {
    titles_.erase(state);
  } else {
    titles_[state] = title;
  }
  // A title for another state waits in titles_ until that state is shown. In a state without a key
  // the label keeps the text it has.
  if (state == state_ && statusKey(state)) statusLabel->setText(statusText(state));
}

std::string RefreshBaseView::statusText(RefreshState state) const {
  if (auto found = titles_.find(state); found != titles_.end()) return found->second;
  const char* key = statusKey(state);
  return key ? text(key) : std::string();
}

void RefreshBaseView::resizeWithOldSuperviewSize(graphics::Size oldSize) {
  View::resizeWithOldSuperviewSize(oldSize);
  const ViewPtr list = superview();
  if (!list) return;
  graphics::Rect spanning = frame();
  spanning.origin.x = 0;
  spanning.size.width = list->bounds().size.width;
  setFrame(spanning);
}

void RefreshBaseView::layoutSubviews() {
  View::layoutSubviews();
  const graphics::Size size = bounds().size;
  arrowImage->setCenter({size.width / 2 - arrowOffsetFromCentre, size.height / 2});
  activityView->setCenter(arrowImage->center());
}

void RefreshBaseView::willMoveToSuperview(View* newSuperview) {
  // The token belongs to the old scroll view, so the observer is removed before scrollView is
  // reset.
  if (auto old = scrollView.lock(); old && offsetObserver_) old->removeObserver(*offsetObserver_);
  offsetObserver_.reset();
  scrollView.reset();
  if (!newSuperview) return;
  auto scroll = std::dynamic_pointer_cast<ScrollView>(newSuperview->sharedView());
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
  const ViewPtr keepAlive = sharedView();
  if (state != state_) {
    oldState = state_;
    // While refreshing, the inset includes the strip's room, so it must not be saved on the way
    // out. With an own top inset of 20 and a 64 point header it reads 84; saving that would make
    // 84 the inset restored after loading.
    if (state_ != RefreshState::refreshing) {
      if (auto scroll = scrollView.lock()) saveInset(*scroll);
    }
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
  showState(state);
}

void RefreshBaseView::beginRefreshing() {
  if (state_ == RefreshState::refreshing) return;
  setState(RefreshState::willRefreshing);
  setNeedsDisplay();
}

void RefreshBaseView::endRefreshing() {
  std::weak_ptr<RefreshBaseView> weak = std::static_pointer_cast<RefreshBaseView>(sharedView());
  dispatch::main().async([weak] {
    if (auto self = weak.lock()) self->setState(RefreshState::normal);
  });
}

void RefreshBaseView::draw(const graphics::Rect& rect) {
  (void)rect;
  if (state_ == RefreshState::willRefreshing) setState(RefreshState::refreshing);
}

void RefreshBaseView::settleContentOffset(ScrollView& scrollView) {
  if (scrollView.isDragging()) return;
  const graphics::Point offset = scrollView.contentOffset();
  const double low = scrollView.minimumContentOffset().y;
  const double high = scrollView.maximumContentOffset().y;
  // std::clamp needs its lower bound not to exceed the upper one. If low is 0 and high is -100,
  // the upper bound becomes 0 and the content settles at 0.
  const double settled = std::clamp(offset.y, low, std::max(low, high));
  if (settled != offset.y) scrollView.setContentOffset({offset.x, settled});
}

}  // namespace ui
