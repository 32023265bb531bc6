/*
 * Places the strip under the list's content and loads more when the user pulls past its end. A
 * content size observer, added to the base's offset observer, calls followContent whenever the
 * content grows or shrinks. contentOffsetChanged compares the offset with the end of the content
 * and moves the state between normal, pulling and refreshing; showState then opens the bottom
 * inset for loading and restores it afterwards. Both the placing and the thresholds are worked out
 * from the saved inset, so the base must have saved it first.
 */
#include "platform/ui/RefreshFooterView.h"

#include "platform/ui/AffineTransform.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"

#include <algorithm>
#include <numbers>

namespace ui {

namespace {

// Rows of a table, items of a collection; other scroll views count none.
int rowCount(ScrollView& scrollView) {
  int count = 0;
  if (auto* table = dynamic_cast<TableView*>(&scrollView)) {
    for (int section = 0, sections = table->numberOfSections(); section < sections; ++section) {
      count += table->numberOfRows(section);
    }
  } else if (auto* collection = dynamic_cast<CollectionView*>(&scrollView)) {
    for (int section = 0, sections = collection->numberOfSections(); section < sections; ++section) {
      count += collection->numberOfItems(section);
    }
  }
  return count;
}

// The footer's arrow points up while idle and down while pulled.
AffineTransform idleArrow() {
  return AffineTransform::makeRotation(std::numbers::pi);
}

}  // namespace

void RefreshFooterView::layoutSubviews() {
  RefreshBaseView::layoutSubviews();
  statusLabel->setFrame(bounds());
}

// With content 1000 high, bounds 600 and saved insets of 64 at the top and 0 at the bottom, 536
// are visible and the overflow is 464.
double RefreshFooterView::overflow(const ScrollView& scrollView) const {
  const EdgeInsets saved = savedInset();
  return scrollView.contentSize().height - (scrollView.bounds().size.height - saved.bottom - saved.top);
}

void RefreshFooterView::followContent(const ScrollView& scrollView) {
  const EdgeInsets saved = savedInset();
  graphics::Rect placed = frame();
  placed.origin.y =
      std::max(scrollView.contentSize().height, scrollView.bounds().size.height - saved.top - saved.bottom);
  setFrame(placed);
}

void RefreshFooterView::resizeWithOldSuperviewSize(graphics::Size oldSize) {
  RefreshBaseView::resizeWithOldSuperviewSize(oldSize);
  if (auto scroll = scrollView.lock()) followContent(*scroll);
}

void RefreshFooterView::willMoveToSuperview(View* newSuperview) {
  // This has to come before the base call, which resets scrollView and so loses the way to the old
  // list.
  if (auto old = scrollView.lock(); old && sizeObserver_) old->removeObserver(*sizeObserver_);
  sizeObserver_.reset();
  RefreshBaseView::willMoveToSuperview(newSuperview);
  auto scroll = scrollView.lock();
  if (!newSuperview || !scroll) return;
  std::weak_ptr<RefreshFooterView> weak = std::static_pointer_cast<RefreshFooterView>(sharedView());
  sizeObserver_ = scroll->addContentSizeObserver([weak](graphics::Size) {
    auto self = weak.lock();
    if (!self || !self->takesChanges()) return;
    if (auto scroll = self->scrollView.lock()) self->followContent(*scroll);
  });
  // Places the strip at once, since the observer acts only on a content size change. The base call
  // above has already saved the inset used here.
  followContent(*scroll);
}

const char* RefreshFooterView::statusKey(RefreshState state) const {
  switch (state) {
    case RefreshState::normal:
      return "push_to_load_more";
    case RefreshState::pulling:
    case RefreshState::refreshing:
      return "release_to_load_more_now";
    case RefreshState::willRefreshing:
      break;
  }
  return nullptr;
}

void RefreshFooterView::showState(RefreshState state) {
  auto scroll = scrollView.lock();
  switch (state) {
    case RefreshState::normal:
      statusLabel->setText(statusText(state));
      // oldState tells a finished load from a pull that was taken back: only the load changed the
      // inset, so only then is it restored.
      if (oldState == RefreshState::refreshing) {
        arrowImage->setTransform(idleArrow());
        if (!scroll) return;
        const double bottom = savedInset().bottom;
        View::animate(animationDuration, [&] {
          EdgeInsets inset = scroll->contentInset();
          inset.bottom = bottom;
          scroll->setContentInset(inset);
          // Stops the content where the new rows put it, or brings it back when none came.
          settleContentOffset(*scroll);
        });
      } else {
        View::animate(animationDuration, [&] { arrowImage->setTransform(idleArrow()); });
      }
      break;
    case RefreshState::pulling:
      statusLabel->setText(statusText(state));
      View::animate(animationDuration, [&] { arrowImage->setTransform(AffineTransform::identity()); });
      break;
    case RefreshState::refreshing: {
      statusLabel->setText(statusText(state));
      if (!scroll) return;
      lastRefreshCount = rowCount(*scroll);
      // Keeps the footer in view below content that may be shorter than the visible area.
      const double bottom = frame().size.height + savedInset().bottom + std::max(0.0, -overflow(*scroll));
      // For content 300 high where 536 are visible, a 64 point footer with no saved bottom inset
      // gets 64 + 0 + 236 = 300. Content and inset then reach 600, just the footer's lower edge at
      // 536 + 64. Only the bottom is written, so the other insets stay as they are at that moment.
      View::animate(animationDuration, [&] {
        EdgeInsets inset = scroll->contentInset();
        inset.bottom = bottom;
        scroll->setContentInset(inset);
      });
      break;
    }
    case RefreshState::willRefreshing:
      break;
  }
}

// happen is the offset at which the footer's top edge comes into view. With an overflow of 464 and
// a top inset of 64 it is 400, and a 64 point footer puts the threshold at 464: dragging beyond it
// means pulling, and going back to 464 means normal. Content that fits has its resting offset,
// -64, as the start.
void RefreshFooterView::contentOffsetChanged(ScrollView& scroll, graphics::Point offset) {
  if (state() == RefreshState::refreshing) return;
  const double excess = overflow(scroll);
  const double happen = excess > 0 ? excess - savedInset().top : -savedInset().top;
  if (offset.y <= happen) return;
  if (scroll.isDragging()) {
    const double threshold = happen + frame().size.height;
    if (state() == RefreshState::normal && offset.y > threshold) {
      saveInset(scroll);
      setState(RefreshState::pulling);
    } else if (state() == RefreshState::pulling && offset.y <= threshold) {
      setState(RefreshState::normal);
    }
  } else if (state() == RefreshState::pulling) {
    // The release itself is not observed; loading starts with the first offset change that arrives
    // in pulling after the drag has ended.
    setState(RefreshState::refreshing);
  }
}

}  // namespace ui
