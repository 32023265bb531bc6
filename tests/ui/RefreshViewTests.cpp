/*
 * Checks the pull-to-refresh header and the load-more footer of a scroll view, driven by simulated
 * drags and by direct calls. A strip goes from normal to pulling once it is dragged past its
 * threshold, and to refreshing on release, when it calls its owner and widens the content inset to
 * stay in view. A refresh begun by code waits in willRefreshing until the strip is drawn. Ending
 * one takes effect in a later turn of the main queue, which then restores the inset. The tests
 * advance that queue's virtual time to move drags, settling and endings along.
 */
#include "platform/ui/ScrollViewRefresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/RefreshFooterView.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Point;
using graphics::Rect;

// Builds the text expected after "Last refreshed: ". It is cut to the minute, so times that differ
// by seconds usually read the same.
std::string formattedTime(std::chrono::system_clock::time_point time) {
  foundation::DateFormatter formatter;
  formatter.setDateFormat("yyyy-MM-dd HH:mm");
  return formatter.string(time);
}

// Sets up a scroll view 480 high with 2000 points of content in a window, and a counter for the
// calls to a strip's owner. Tests that need another scroll view put it into the same window,
// because the drags go through the dispatcher of that window.
class RefreshViewTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The screen is shared between tests and one of them changes its size, so it is reset before
    // and after each.
    ui::Screen::main().resetForTesting();
    window_->addSubview(scroll_);
    scroll_->setContentSize({375, 2000});
  }
  void TearDown() override {
    // Ends and animations still queued run while the scroll view and the base fixture are still
    // there.
    dispatch::main().runUntilIdle();
    ui::Screen::main().resetForTesting();
    AppTest::TearDown();
  }

  // A finger drags from `from` to `to` (window points) and rests, so that it lifts without
  // speed. Returns the touch while it is still down.
  int dragAndHold(Point from, Point to) {
    const int id = touches_.touchDown(from);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      // Ten moves of 0.03 seconds each: a pull of 300 points goes 30 points at a time, as a finger
      // would, and not in one jump.
      dispatch::main().advance(0.03);
      touches_.touchMove(id, {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    }
    dispatch::main().advance(0.3);
    return id;
  }
  // Drags, lifts and lets the content come to rest.
  void drag(Point from, Point to) {
    touches_.touchUp(dragAndHold(from, to), to);
    // Two seconds cover the bounce back and the change of inset.
    dispatch::main().advance(2);
  }
  // The pan starts after 10 points and the content follows a pull past its edge less and less:
  // 60 points moves it about 26, 300 points about 120; the strips are 64 high.
  void shortPullDown() { drag({187, 100}, {187, 160}); }
  void longPullDown() { drag({187, 100}, {187, 400}); }
  // Starts at 420 because the scroll view ends at 480 in the window, and a touch below that would
  // miss it.
  void longPullUp() { drag({187, 420}, {187, 120}); }

  std::shared_ptr<ui::View> window_ = ui::View::make({{0, 0}, {375, 667}});
  std::shared_ptr<ui::ScrollView> scroll_ = ui::ScrollView::make({{0, 0}, {375, 480}});
  // Initialised from window_, so it has to be declared after it.
  ui::EventDispatcher touches_{window_};
  int calls_ = 0;
  std::function<void()> count_ = [this] { ++calls_; };
};

TEST_F(RefreshViewTest, HeaderFollowsThePullAndAShortPullDoesNothing) {
  auto header = addHeader(*scroll_, count_);
  // The header sits just above the content, from -64 to 0, out of sight until the content is
  // pulled down.
  EXPECT_EQ(header->frame(), (Rect{{0, -64}, {375, 64}}));
  EXPECT_EQ(header->scrollView.lock(), scroll_);
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  EXPECT_EQ(header->statusLabel->text(), "Pull down to refresh");

  shortPullDown();
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(scroll_->contentOffset().y, 0);

  // This pull moves the content about 120 points, past the strip's 64, so the header is ready to
  // refresh. The finger stays down, and nothing may start before it lifts.
  const int finger = dragAndHold({187, 100}, {187, 400});
  EXPECT_EQ(header->state(), ui::RefreshState::pulling);
  EXPECT_EQ(header->statusLabel->text(), "Release to refresh now");
  // The arrow is turned by half a circle while pulling, and back to the identity once the state is
  // normal again.
  EXPECT_NEAR(header->arrowImage->transform().rotation(), 3.14159, 1e-4);
  // Back above the threshold with the finger still down.
  for (double y : {350.0, 300.0, 250.0, 200.0, 150.0, 130.0}) {
    dispatch::main().advance(0.03);
    touches_.touchMove(finger, {187, y});
  }
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  EXPECT_EQ(header->statusLabel->text(), "Pull down to refresh");
  EXPECT_TRUE(header->arrowImage->transform().isIdentity());
  dispatch::main().advance(0.3);
  // Lifts in the normal state: having been past the threshold earlier in the same drag does not
  // count.
  touches_.touchUp(finger, {187, 130});
  dispatch::main().advance(2);
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(scroll_->contentInset(), ui::EdgeInsets{});
}

TEST_F(RefreshViewTest, ReleasedHeaderRefreshesOnceAndEndingRecordsTheTime) {
  // An earlier run refreshed on 2001-01-01.
  const auto earlier = std::chrono::system_clock::time_point(std::chrono::seconds(978307200));
  // Stored before the header is made, since the header reads the last time from the defaults and
  // shows it straight away.
  foundation::UserDefaults::standard().set(ui::RefreshHeaderView::lastUpdateTimeKey, 978307200.0);
  scroll_->setContentInset({.top = 20});
  // With a top inset of 20 the content rests at -20, so the header has to add to that inset and
  // later give it back.
  scroll_->setContentOffset({0, -20});

  // Declared ahead of the callback, which captures it by reference and reads its state when
  // called.
  std::shared_ptr<ui::RefreshHeaderView> header;
  std::vector<ui::RefreshState> seenByOwner;
  header = addHeader(*scroll_, [&] {
    ++calls_;
    seenByOwner.push_back(header->state());
  });
  EXPECT_EQ(header->lastUpdateTimeLabel->text(), "Last refreshed: " + formattedTime(earlier));

  longPullDown();
  EXPECT_EQ(calls_, 1);
  // The state has already changed when the owner is called, so the owner sees refreshing.
  EXPECT_EQ(seenByOwner, std::vector<ui::RefreshState>{ui::RefreshState::refreshing});
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  EXPECT_EQ(header->statusLabel->text(), "Refreshing...");
  EXPECT_TRUE(header->arrowImage->isHidden());
  EXPECT_TRUE(header->activityView->isAnimating());
  // The header is held in view below the original inset.
  EXPECT_EQ(scroll_->contentInset().top, 84);
  EXPECT_EQ(scroll_->contentOffset().y, -84);
  // A second pull during a refresh does not call the owner again.
  longPullDown();
  EXPECT_EQ(calls_, 1);

  // The end waits for a later turn of the main queue.
  headerEndRefreshing(*scroll_);
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);

  // The time is recorded when the queued end runs, so the two clock readings enclose that run.
  const auto before = std::chrono::system_clock::now();
  dispatch::main().runUntilIdle();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  EXPECT_EQ(header->statusLabel->text(), "Pull down to refresh");
  EXPECT_FALSE(header->arrowImage->isHidden());
  EXPECT_FALSE(header->activityView->isAnimating());
  EXPECT_EQ(scroll_->contentInset().top, 20);
  EXPECT_EQ(scroll_->contentOffset().y, -20);
  EXPECT_EQ(calls_, 1);

  // Every header made from now on shows the new time, also after a relaunch.
  foundation::UserDefaults::resetStandard();
  auto later = addHeader(*ui::ScrollView::make({{0, 0}, {375, 480}}), {});
  // Allows a second of slack below, but none above.
  EXPECT_GE(later->lastUpdateTime(), before - std::chrono::seconds(1));
  EXPECT_LE(later->lastUpdateTime(), after);
  EXPECT_EQ(later->lastUpdateTimeLabel->text(), "Last refreshed: " + formattedTime(later->lastUpdateTime()));
  // The header already on screen takes over the new time too, not just the one made later.
  EXPECT_EQ(header->lastUpdateTimeLabel->text(), later->lastUpdateTimeLabel->text());
}

TEST_F(RefreshViewTest, OwnerTitlesReplaceTheStatusTextsAndTheTimeLineCanHide) {
  auto header = addHeader(*scroll_, count_);
  header->setTitle("Idle", ui::RefreshState::normal);
  header->setTitle("Let go", ui::RefreshState::pulling);
  header->setTitle("Loading", ui::RefreshState::refreshing);
  // Setting the title of the current state shows it at once; the other two wait for their states.
  EXPECT_EQ(header->statusLabel->text(), "Idle");
  header->setLastUpdateTimeHidden(true);
  header->layoutIfNeeded();
  EXPECT_TRUE(header->lastUpdateTimeLabel->isHidden());
  // With the time line hidden, the status text gets the full height of the strip.
  EXPECT_EQ(header->statusLabel->frame(), (Rect{{0, 0}, {375, 64}}));

  const int finger = dragAndHold({187, 100}, {187, 400});
  EXPECT_EQ(header->statusLabel->text(), "Let go");
  touches_.touchUp(finger, {187, 400});
  dispatch::main().advance(2);
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  EXPECT_EQ(header->statusLabel->text(), "Loading");
  // An empty title gives the state its own text back.
  header->setTitle("", ui::RefreshState::refreshing);
  EXPECT_EQ(header->statusLabel->text(), "Refreshing...");
}

TEST_F(RefreshViewTest, HeaderBeginRefreshingWaitsForTheFirstDraw) {
  auto header = addHeader(*scroll_, count_);
  // Cleared first, so that the request for a draw found below must come from
  // headerBeginRefreshing.
  header->clearNeedsDisplay();

  headerBeginRefreshing(*scroll_);
  EXPECT_EQ(header->state(), ui::RefreshState::willRefreshing);
  EXPECT_TRUE(header->needsDisplay());
  EXPECT_EQ(calls_, 0);

  // Stands in for the first draw. It moves the strip from willRefreshing to refreshing, calls the
  // owner and widens the inset.
  header->draw(header->bounds());
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(scroll_->contentInset().top, 64);

  // Asking again while loading changes nothing.
  headerBeginRefreshing(*scroll_);
  header->draw(header->bounds());
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(scroll_->contentInset().top, 64);
}

TEST_F(RefreshViewTest, FooterBelowShortContentGrowsTheBottomInsetToShowItself) {
  scroll_->setContentSize({375, 300});
  // The content, 300 high, is shorter than the view, so without this the drag would have nothing
  // to scroll.
  scroll_->setAlwaysBounceVertical(true);
  scroll_->setContentInset({.top = 20, .bottom = 10});
  scroll_->setContentOffset({0, -20});
  auto footer = addFooter(*scroll_, count_);
  // The visible height less the insets is 450: the footer sits there until the content is taller.
  EXPECT_EQ(footer->frame(), (Rect{{0, 450}, {375, 64}}));
  EXPECT_EQ(footer->statusLabel->text(), "Pull up to load more");
  scroll_->setContentSize({375, 600});
  EXPECT_EQ(footer->frame().origin.y, 600);
  scroll_->setContentSize({375, 300});
  EXPECT_EQ(footer->frame().origin.y, 450);

  const int finger = dragAndHold({187, 420}, {187, 120});
  EXPECT_EQ(footer->state(), ui::RefreshState::pulling);
  EXPECT_EQ(footer->statusLabel->text(), "Release to load more");
  touches_.touchUp(finger, {187, 120});
  dispatch::main().advance(2);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(footer->state(), ui::RefreshState::refreshing);
  // 64 for the footer plus the 150 points the content is short of the visible area.
  EXPECT_EQ(scroll_->contentInset(), (ui::EdgeInsets{.top = 20, .bottom = 10 + 64 + 150}));

  footerEndRefreshing(*scroll_);
  EXPECT_EQ(footer->state(), ui::RefreshState::refreshing);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(footer->state(), ui::RefreshState::normal);
  // Ending takes away both the 64 and the 150 that were added and leaves the owner's 10.
  EXPECT_EQ(scroll_->contentInset(), (ui::EdgeInsets{.top = 20, .bottom = 10}));
  EXPECT_EQ(scroll_->contentOffset().y, -20);
  EXPECT_EQ(calls_, 1);
}

TEST_F(RefreshViewTest, StripsIgnoreTheScrollViewWhileHiddenOrNotInteractive) {
  struct Case {
    std::string name;
    // Called with true to switch the footer off and with false to switch it on again.
    std::function<void(ui::RefreshFooterView&, bool off)> turn;
  };
  const std::vector<Case> cases = {
      {"hidden footer", [this](ui::RefreshFooterView&, bool off) { setFooterHidden(*scroll_, off); }},
      {"footer without interaction", [](ui::RefreshFooterView& f, bool off) { f.setUserInteractionEnabled(!off); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scroll = ui::ScrollView::make({{0, 0}, {375, 480}});
    scroll_->removeFromSuperview();
    // The cases and the drags work on the member, so replacing it gives each case a scroll view
    // without insets or state from the one before.
    scroll_ = scroll;
    window_->addSubview(scroll_);
    scroll_->setContentSize({375, 1000});
    calls_ = 0;
    auto footer = addFooter(*scroll_, count_);
    // 1000 points of content less the 480 visible, so any pull upwards goes past the end.
    scroll_->setContentOffset({0, 520});  // at the end of the content

    c.turn(*footer, true);
    longPullUp();
    EXPECT_EQ(footer->state(), ui::RefreshState::normal);
    EXPECT_EQ(calls_, 0);
    EXPECT_EQ(scroll_->contentInset(), ui::EdgeInsets{});

    c.turn(*footer, false);
    longPullUp();
    EXPECT_EQ(footer->state(), ui::RefreshState::refreshing);
    EXPECT_EQ(calls_, 1);
    // Just the footer's own height, because this content is taller than the view and there is no
    // shortfall to add.
    EXPECT_EQ(scroll_->contentInset().bottom, 64);
  }
}

TEST_F(RefreshViewTest, FooterCountsTheRowsOfATableWhenLoadingBegins) {
  // Two sections of 3 and 4 rows; the footer adds them up to 7. The cells stay empty because their
  // content plays no part.
  struct Rows : ui::TableViewDataSource {
    int numberOfSections(ui::TableView&) override { return 2; }
    int numberOfRows(ui::TableView&, int section) override { return section == 0 ? 3 : 4; }
    ui::TableViewCellPtr cellForRow(ui::TableView&, const ui::IndexPath&) override {
      return std::make_shared<ui::TableViewCell>();
    }
  };
  auto rows = std::make_shared<Rows>();
  auto table = ui::TableView::make({{0, 0}, {375, 480}});
  table->setDataSource(rows);
  auto footer = addFooter(*table, count_);
  // Attaching the footer does not count the rows; the number is taken when the refresh begins.
  EXPECT_EQ(footer->lastRefreshCount, 0);
  footer->beginRefreshing();
  footer->draw(footer->bounds());
  EXPECT_EQ(footer->lastRefreshCount, 7);
  EXPECT_EQ(calls_, 1);
}

TEST_F(RefreshViewTest, RemovedStripStopsObservingAndFollowsItsNewScrollView) {
  // A strip that never had a scroll view leaves quietly.
  auto loose = ui::RefreshHeaderView::make({{0, 0}, {375, 64}});
  loose->removeFromSuperview();
  auto plain = ui::View::make();
  plain->addSubview(loose);
  loose->removeFromSuperview();
  EXPECT_TRUE(loose->scrollView.expired());

  auto header = addHeader(*scroll_, count_);
  header->removeFromSuperview();
  EXPECT_TRUE(header->scrollView.expired());
  longPullDown();
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(scroll_->contentInset(), ui::EdgeInsets{});

  auto other = ui::ScrollView::make({{0, 0}, {375, 480}});
  other->setContentSize({375, 2000});
  // Adding the header as a plain subview is enough to attach it to the new scroll view. It keeps
  // the owner's callback from addHeader, so calls_ still counts.
  other->addSubview(header);
  EXPECT_EQ(header->scrollView.lock(), other);
  // The new scroll view takes the old one's place in the window, so that the same drag lands on
  // it.
  scroll_->removeFromSuperview();
  window_->addSubview(other);
  longPullDown();
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(other->contentInset().top, 64);
}

// A list made before its screen is laid out starts with no size, and the window it lives in can
// be resized while it runs: the strips span the list, and the footer stays just below what shows.
TEST_F(RefreshViewTest, StripsSpanTheListAndTheFooterStaysBelowItAsTheListIsResized) {
  ui::Screen::main().setSize({1024, 768});
  auto list = ui::ScrollView::make({{0, 0}, {0, 0}});
  window_->addSubview(list);
  auto header = addHeader(*list, count_);
  auto footer = addFooter(*list, count_);
  for (const graphics::Size size : {graphics::Size{1024, 724}, graphics::Size{375, 623}, graphics::Size{1280, 900}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    // The strips must follow the new frame directly, with no layout pass in between. The sizes go
    // down and up again, so both directions are covered.
    list->setFrame({{0, 0}, size});
    EXPECT_EQ(header->frame(), (Rect{{0, -64}, {size.width, 64}}));
    // The list has no content yet, so the footer sits at the bottom edge of the visible area.
    EXPECT_EQ(footer->frame(), (Rect{{0, size.height}, {size.width, 64}}));
  }
  list->setContentSize({1280, 2000});
  EXPECT_EQ(footer->frame().origin.y, 2000);
  list->setFrame({{0, 0}, {800, 600}});
  // Content of 2000 is taller than the new height of 600, so the footer stays at its end and just
  // the width changes.
  EXPECT_EQ(footer->frame(), (Rect{{0, 2000}, {800, 64}}));
}

}  // namespace
