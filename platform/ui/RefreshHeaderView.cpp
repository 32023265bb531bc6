/*
 * Places the strip above the list's content, reloads when the user pulls it into view far enough,
 * and keeps the time of the last reload. contentOffsetChanged turns drag offsets into states, and
 * showState turns the arrow, holds the strip open through the top inset while loading and closes
 * it again. The return from refreshing to normal also stamps the time, which goes to the user
 * defaults and the label together. A new header reads the stored time in its constructor.
 */
#include "platform/ui/RefreshHeaderView.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/ui/AffineTransform.h"

#include <numbers>
#include <string>

namespace ui {

namespace {

constexpr const char* lastUpdateTimeFormat = "yyyy-MM-dd HH:mm";

// The time is stored as seconds since the Unix epoch, a double, so that it reads back as a plain
// value under the key.
double secondsSinceEpoch(RefreshHeaderView::TimePoint time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The cast is needed because a double of seconds does not convert implicitly to the clock's
// integer ticks; fractions below one tick are cut off.
RefreshHeaderView::TimePoint timeFromSeconds(double seconds) {
  return RefreshHeaderView::TimePoint(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// Device time zone; one formatter for every header.
struct LastUpdateTimeFormatter {
  LastUpdateTimeFormatter() { formatter.setDateFormat(lastUpdateTimeFormat); }
  foundation::DateFormatter formatter;
};

// Built on first use and then reused, so that the date format is set only once.
const foundation::DateFormatter& lastUpdateTimeFormatter() {
  static const LastUpdateTimeFormatter shared;
  return shared.formatter;
}

}  // namespace

RefreshHeaderView::RefreshHeaderView(const graphics::Rect& frame)
    : RefreshBaseView(frame), lastUpdateTime_(std::chrono::system_clock::now()) {
  lastUpdateTimeLabel = Label::make();
  lastUpdateTimeLabel->setAutoresizingMask(AutoresizingMask::flexibleWidth);
  lastUpdateTimeLabel->setFont(graphics::Font::boldSystem(12));
  lastUpdateTimeLabel->setTextColor(textColor());
  lastUpdateTimeLabel->setBackgroundColor(std::nullopt);
  lastUpdateTimeLabel->setTextAlignment(TextAlignment::center);
  addSubview(lastUpdateTimeLabel);

  // Without a stored number the header shows its creation time, which is not written to the
  // defaults.
  if (auto stored = foundation::UserDefaults::standard().object(lastUpdateTimeKey)) {
    if (auto seconds = stored->asDouble()) lastUpdateTime_ = timeFromSeconds(*seconds);
  }
  showLastUpdateTime();
}

void RefreshHeaderView::setLastUpdateTime(TimePoint time) {
  lastUpdateTime_ = time;
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(lastUpdateTimeKey, secondsSinceEpoch(time));
  defaults.synchronize();
  showLastUpdateTime();
}

void RefreshHeaderView::setLastUpdateTimeHidden(bool hidden) {
  lastUpdateTimeLabel->setHidden(hidden);
  // The status label's height depends on whether the time line is hidden, so the strip must be
  // laid out again.
  setNeedsLayout();
}

void RefreshHeaderView::showLastUpdateTime() {
  lastUpdateTimeLabel->setText(text("last_refresh_time") + lastUpdateTimeFormatter().string(lastUpdateTime_));
}

void RefreshHeaderView::layoutSubviews() {
  RefreshBaseView::layoutSubviews();
  const graphics::Size size = bounds().size;
  // Without the time line the status text takes the whole strip.
  statusLabel->setFrame({{0, 0}, {size.width, lastUpdateTimeLabel->isHidden() ? size.height : size.height / 2}});
  // In a 64 point strip the status text takes 0 to 32 and the time 32 to 64.
  lastUpdateTimeLabel->setFrame({{0, size.height / 2}, {size.width, size.height / 2}});
}

void RefreshHeaderView::willMoveToSuperview(View* newSuperview) {
  RefreshBaseView::willMoveToSuperview(newSuperview);
  if (!newSuperview) return;
  graphics::Rect placed = frame();
  // A 64 point header sits at y = -64 and ends where the content begins. A later change of width
  // keeps this y, because the base then changes only x and width.
  placed.origin.y = -placed.size.height;
  setFrame(placed);
}

const char* RefreshHeaderView::statusKey(RefreshState state) const {
  switch (state) {
    case RefreshState::normal:
      return "pull_to_refresh";
    case RefreshState::pulling:
      return "release_to_refresh_now";
    case RefreshState::refreshing:
      return "refresh";
    case RefreshState::willRefreshing:
      break;
  }
  return nullptr;
}

void RefreshHeaderView::showState(RefreshState state) {
  auto scroll = scrollView.lock();
  switch (state) {
    case RefreshState::normal:
      statusLabel->setText(statusText(state));
      // Only a finished load gets a new time and its inset back; a pull that was taken back just
      // turns the arrow.
      if (oldState == RefreshState::refreshing) {
        arrowImage->setTransform(AffineTransform::identity());
        // Done before the check for the scroll view, so the time is stored even if the list is
        // gone.
        setLastUpdateTime(std::chrono::system_clock::now());
        if (!scroll) return;
        const double top = savedInset().top;
        View::animate(animationDuration, [&] {
          EdgeInsets inset = scroll->contentInset();
          inset.top = top;
          scroll->setContentInset(inset);
          settleContentOffset(*scroll);
        });
      } else {
        View::animate(animationDuration, [&] { arrowImage->setTransform(AffineTransform::identity()); });
      }
      break;
    case RefreshState::pulling:
      statusLabel->setText(statusText(state));
      View::animate(animationDuration,
                    [&] { arrowImage->setTransform(AffineTransform::makeRotation(std::numbers::pi)); });
      break;
    case RefreshState::refreshing: {
      statusLabel->setText(statusText(state));
      if (!scroll) return;
      // Keeps the header in view while loading.
      const double top = savedInset().top + frame().size.height;
      // With a saved top inset of 20 and a 64 point strip, top is 84 and the offset becomes -84.
      // The offset is set as well because a load started by beginRefreshing has no pull that would
      // have brought the strip into view.
      View::animate(animationDuration, [&] {
        EdgeInsets inset = scroll->contentInset();
        inset.top = top;
        scroll->setContentInset(inset);
        scroll->setContentOffset({scroll->contentOffset().x, -top});
      });
      break;
    }
    case RefreshState::willRefreshing:
      break;
  }
}

// With a saved top inset of 20, happen is -20 and a 64 point strip puts the threshold at -84.
// Dragging to -85 means pulling, and going back to -84 means normal. Changes during loading are
// ignored, since showState moves the offset itself.
void RefreshHeaderView::contentOffsetChanged(ScrollView& scroll, graphics::Point offset) {
  if (state() == RefreshState::refreshing) return;
  const double happen = -savedInset().top;
  if (offset.y >= happen) return;
  if (scroll.isDragging()) {
    const double threshold = happen - frame().size.height;
    if (state() == RefreshState::normal && offset.y < threshold) {
      saveInset(scroll);
      setState(RefreshState::pulling);
    } else if (state() == RefreshState::pulling && offset.y >= threshold) {
      setState(RefreshState::normal);
    }
  } else if (state() == RefreshState::pulling) {
    // Reached by the first offset change after the finger lifts beyond the threshold, as
    // isDragging is false by then.
    setState(RefreshState::refreshing);
  }
}

}  // namespace ui
