/*
 * Drives a PreviewViewController inside a real window and navigation controller, by simulated
 * touches, button actions and direct calls, mostly with recording fakes as its pages and
 * renderers. open() fills a playlist, injects the page factory and presents the screen; the fake
 * pages write what they are told into one shared log, which the tests compare along with the bars,
 * the menus and the shared models. Time is moved by hand: settle() runs queued work and lays out,
 * while advance() and finishAnimations() carry slides, fades and polling forward. DataModel,
 * SettingsManager and the application objects outlive a test, so they are reset before and after
 * it. Tests that open a screen per case let it leave and settle before the next case begins.
 */
#include "app/playback/PreviewViewController.h"
#include "app/playback/VideoViewController.h"
#include "app/settings/SettingslistViewController.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/DropdownMenu.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/ReviewPrompt.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/EventTime.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/PointerMovement.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

// Size of the phone window made in SetUp. The swipe test depends on it: its drag from x 300 to x
// 20 covers 280 of these 375 units, which is well past half the width.
constexpr graphics::Size kPhone{375, 667};
// The tint expected on an enabled previous or next button, and also the title colour that marks
// the chosen row of the play-to sheet. kGrey is its counterpart for a disabled button.
constexpr graphics::Color kTeal{0, 0.8, 0.8, 1};
constexpr graphics::Color kGrey{0.8, 0.8, 0.8, 1};

// What the pages were told, in order, as "<page index> <call>".
std::vector<std::string>& calls() {
  // One log serves all pages, so the order between two pages can be checked, as in "0 deactivate"
  // before "1 activate". It lives as long as the process, so SetUp empties it, and tests empty it
  // again after opening to drop the first "activate".
  static std::vector<std::string> log;
  return log;
}

// A page that records what the screen asks of it and plays on the renderer it is given.
class FakePage : public ui::ViewController, public PreviewPage {
 public:
  explicit FakePage(BAItemType type) : type(type) {}

  MediaNodePtr node() const override { return node_; }
  void setNode(const MediaNodePtr& node) override { node_ = node; }
  int pageIndex() const override { return index_; }
  void setPageIndex(int index) override { index_ = index; }
  BARenderControlPtr renderer() const override { return playingOn; }
  bool saysRendererSilent() const override { return silent; }
  SSDPDevicePtr destinationRender() const override { return destination_; }
  void setDestinationRender(const SSDPDevicePtr& device) override { destination_ = device; }
  void activate(const PreviewDelegatePtr& delegate) override {
    holder = delegate;
    record("activate");
  }
  // Stores whatever delegate it is handed, so a null one empties holder. The two log texts keep a
  // plain hand-over to another page apart from a stop that also ends playback on the renderer.
  void deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) override {
    holder = delegate;
    record(stopRenderer ? "deactivate stop" : "deactivate");
  }
  void playOrPause() override { record("play"); }
  void pause() override { record("pause"); }
  void seekBegan() override { record("seek began"); }
  // The position is cut to whole seconds for the log, so 125.0 reads "seek ended 125". A logged -1
  // is how the slider test recognises a drag that ended with nothing to seek.
  void seekEnded(double position) override { record("seek ended " + std::to_string(static_cast<int>(position))); }
  // Keeps the argument as well as logging the call, because the log text is the same in both
  // cases: a filled optional is a one-off choice, an empty one asks for the settings in force.
  bool applySettings(const std::optional<Settings>& settings) override {
    applied.push_back(settings);
    record("settings");
    return true;
  }
  void restart() override { record("restart"); }

  const BAItemType type;
  // What renderer() returns. It is null until a test sets it after opening the screen, and with
  // null the volume button has nothing to show.
  BARenderControlPtr playingOn;
  bool silent = false;
  // Weak, so a page kept in pages_ does not keep the screen alive. It also lets a test see that
  // the outgoing page was handed no live delegate: expired() is true although the screen itself
  // still exists.
  std::weak_ptr<PreviewDelegate> holder;
  std::vector<std::optional<Settings>> applied;

 private:
  // The index is read when the call arrives, not when the page was made. A page reused for another
  // item therefore logs under its new index: in the background test a page opened at 0 reports "1
  // deactivate stop", which shows that its index was changed before it was deactivated.
  void record(const std::string& call) { calls().push_back(std::to_string(index_) + " " + call); }

  MediaNodePtr node_;
  // A page told something before setPageIndex() would log as "-1 ...", which matches no expected
  // entry.
  int index_ = -1;
  SSDPDevicePtr destination_;
};

// A renderer whose volume, mute and state the test sets and reads.
class DialRenderer : public fakes::FakeRenderer {
 public:
  BARenderState state() const override { return currentState; }
  // Records the request and leaves currentVolume alone, as setMute() does with muted. A number
  // that the pop-up shows later thus comes from the pop-up itself or from a value the test set,
  // not from an echo of this call.
  void setVolume(int value) override { volumeSet.push_back(value); }
  int volume() override { return currentVolume; }
  void setMute(bool muted) override { muteSet.push_back(muted); }
  bool mute() override { return muted; }
  // The test answers: it changes the values and runs the completion.
  void refreshVolume(std::function<void()> done) override { refreshes.push_back(std::move(done)); }

  BARenderState currentState = BARenderState::stopped;
  // One completion per question asked. Answered ones stay in the list, so its size counts the
  // questions so far and back() is the latest one to answer.
  std::vector<std::function<void()>> refreshes;
  int currentVolume = 30;
  bool muted = false;
  std::vector<int> volumeSet;
  std::vector<bool> muteSet;
};

// Whether the item shows the named picture.
bool shows(const ui::BarButtonItemPtr& item, const char* name) {
  // Compares pixels and not image objects. A missing item, a missing image on the item or a
  // picture that cannot be found by name gives false, so two missing pictures never count as a
  // match.
  const auto expected = graphics::Image::named(name);
  return item && item->image() && expected && item->image()->rgbaData() == expected->rgbaData();
}

// Makes a renderer that is remote unless `local` is set. Two of them may share a display name,
// which the selection tests use to prove that the id decides.
std::shared_ptr<DialRenderer> dial(const std::string& id, const std::string& name, bool local = false) {
  auto made = fakes::device<DialRenderer>(id);
  made->displayName = name;
  made->local = local;
  return made;
}

class PreviewTest : public testsupport::AppTest {
 protected:
  // Brings the shared objects to a known state before anything that reads them is built, then puts
  // an empty root controller in a visible phone window. Tests present the screen from that root.
  // The touch dispatcher comes last because it needs the finished window.
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    SettingsManager::resetShared();
    ui::Application::shared().resetForTesting();
    foundation::Application::shared().resetForTesting();
    ui::StatusBar::shared().resetForTesting();
    // Phone is the default. Tablet tests switch the idiom before they open their screen, and
    // TearDown switches it back, since the setting is global.
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    calls().clear();
    source_ = fakes::device<fakes::FakeSource>("server");
    window_ = ui::Window::make({{0, 0}, kPhone});
    root_ = std::make_shared<ui::ViewController>();
    ui::setRootViewController(window_, root_);
    window_->makeKeyAndVisible();
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }

  void TearDown() override {
    // The dispatcher goes first, while the window it was made for is still there.
    touches_.reset();
    // The window list outlives the test: what the root presented must go with it.
    if (window_) ui::setRootViewController(window_, nullptr);
    screen_.reset();
    pages_.clear();
    root_.reset();
    window_.reset();
    // Runs what the dismissal and the released objects left on the main queue before the shared
    // models are reset, so that none of it reaches the next test's state.
    dispatch::main().runUntilIdle();
    DataModel::resetShared();
    SettingsManager::resetShared();
    ui::Application::shared().resetForTesting();
    foundation::Application::shared().resetForTesting();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Runs queued work first and lays out second, because that work may change what has to be laid
  // out. Timed work is not finished by this: a notice that has just appeared is still there after
  // settle() and goes when advance() moves the clock.
  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // One node per kind, ids "0", "1", ...
  std::vector<MediaNodePtr> nodes(const std::vector<BAItemType>& types) {
    std::vector<MediaNodePtr> made;
    for (const auto type : types) {
      // The size before the push is the new item's index, so the third node gets id "2" and the
      // title "title 2". The playlist menu test expects exactly those titles.
      const auto id = std::to_string(made.size());
      made.push_back(MediaNode::make(fakes::item(id, "title " + id, type), source_));
    }
    return made;
  }

  PreviewViewController::PageMaker fakeMaker() {
    // Makes the same kind of fake for any item type and keeps a strong reference in pages_. Pages
    // that have left the screen can therefore still be examined, and pages_[0] is the first page
    // made in the test. The function captures the fixture, so it must not be called after the
    // fixture is gone.
    return [this](BAItemType type) {
      auto page = std::make_shared<FakePage>(type);
      pages_.push_back(page);
      return page;
    };
  }

  // The screen on the list, presented full screen from the root as the phone's openers do.
  void open(const std::vector<BAItemType>& types, int start = 0, bool showPlaylist = false) {
    // The playlist, start index and page maker have to be set before the screen is presented,
    // because loading the view already makes the first page from them. pages_ is not emptied here,
    // so in a test that opens several screens it also holds the earlier screens' pages; visible()
    // finds the current one.
    screen_ = PreviewViewController::make();
    screen_->playlist = nodes(types);
    screen_->startIndex = start;
    screen_->showPlaylist = showPlaylist;
    screen_->pageMaker = fakeMaker();
    auto navigation = std::make_shared<ui::NavigationController>(screen_);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root_->present(navigation, false);
    settle();
  }

  // Needs an open screen. Gives null if the current page is not a FakePage, as on a screen that
  // was opened without fakeMaker().
  std::shared_ptr<FakePage> visible() { return std::dynamic_pointer_cast<FakePage>(screen_->currentPage()); }

  // Runs page moves and fades to their end.
  void finishAnimations() {
    // One simulated second is enough for the page slides and bar fades and also for the delayed
    // collapse of a tablet's list column, which openOnATablet() relies on.
    dispatch::main().advance(1.0);
    settle();
  }

  // A tablet's split view in the window, its list column shown over the detail at first, and the
  // screen opened from the list on `list[start]` (its column then slides away).
  std::pair<std::shared_ptr<ui::SplitViewController>, std::shared_ptr<PreviewViewController>> openOnATablet(
      std::vector<MediaNodePtr>& list, int start) {
    // The idiom is set before the window and the split view are built and before the opener runs,
    // since the opener puts the screen in the detail column on a tablet but presents it full
    // screen on a phone.
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
    window_ = ui::Window::make({{0, 0}, {1024, 768}});
    auto opener = std::make_shared<ui::ViewController>();
    auto split = std::make_shared<ui::SplitViewController>();
    split->setViewControllers(
        {std::make_shared<ui::NavigationController>(opener), std::make_shared<ui::ViewController>()});
    split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
    ui::setRootViewController(window_, split);
    window_->makeKeyAndVisible();
    settle();
    // `start` indexes the list as passed in. The opener reduces that list in place to its media
    // items, so an index taken afterwards could point elsewhere. fakeMaker() is not used here: the
    // screen makes its own pages, and screen_ and pages_ stay empty.
    auto screen = PreviewViewController::openFromList(*opener, list, list[static_cast<size_t>(start)], true);
    finishAnimations();
    return {split, screen};
  }

  // The colour seen at `point` (in the window) behind what views draw on their backgrounds: the
  // background of the front-most visible view there that has one.
  static std::optional<graphics::Color> backgroundAt(const ui::ViewPtr& view, graphics::Point point) {
    // A hidden or fully transparent view ends the search for its whole subtree, as its children
    // cannot be seen either. Faded-out bars are skipped this way, and the search finds what lies
    // behind them.
    if (!view || view->isHidden() || view->alpha() <= 0) return std::nullopt;
    const auto frame = view->convertRect(view->bounds(), nullptr);
    // The left and top edges count as inside, the right and bottom ones do not: a view at x 0 with
    // width 1024 contains x 1020 but not x 1024. A point outside a view also rules out its
    // children, even one that reaches beyond its parent.
    if (point.x < frame.origin.x || point.y < frame.origin.y || point.x >= frame.origin.x + frame.size.width ||
        point.y >= frame.origin.y + frame.size.height)
      return std::nullopt;
    const auto subviews = view->subviews();
    // Later subviews are drawn over earlier ones, so walking backwards meets the front-most view
    // first. The first subtree that yields a colour wins.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
      if (auto seen = backgroundAt(*it, point)) return seen;
    }
    const auto own = view->backgroundColor();
    // Reached when no child gave a colour. A clear background counts as none, so the search goes
    // on behind this view; a partly transparent one is returned as it is, without blending.
    if (own && own->alpha > 0) return own;
    return std::nullopt;
  }

  std::shared_ptr<fakes::FakeSource> source_;
  ui::WindowPtr window_;
  std::shared_ptr<ui::ViewController> root_;
  std::unique_ptr<ui::EventDispatcher> touches_;
  // The screen last made by open() or by the test itself. Tests that go through openFromList()
  // keep the returned screen in a local variable instead.
  std::shared_ptr<PreviewViewController> screen_;
  std::vector<std::shared_ptr<FakePage>> pages_;
};

using T = BAItemType;

TEST_F(PreviewTest, FirstPageIsMadeOnLoadAndActivatedOnlyWhenShown) {
  screen_ = PreviewViewController::make();
  screen_->playlist = nodes({T::imageItem, T::videoItem, T::audioItem});
  screen_->startIndex = 1;
  screen_->pageMaker = fakeMaker();
  // Loading the view without presenting it separates the two steps: the page for start index 1
  // exists, with its node and index set, while the log is still empty. Presenting the screen below
  // then adds the single entry "1 activate".
  screen_->loadViewIfNeeded();
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_EQ(pages_[0]->type, T::videoItem);
  EXPECT_EQ(pages_[0]->pageIndex(), 1);
  EXPECT_EQ(pages_[0]->node(), screen_->playlist[1]);
  EXPECT_TRUE(calls().empty()) << "the first page plays only when the screen is on screen";

  auto navigation = std::make_shared<ui::NavigationController>(screen_);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  root_->present(navigation, false);
  settle();
  EXPECT_EQ(calls(), std::vector<std::string>{"1 activate"});
  EXPECT_EQ(visible()->holder.lock(), screen_);
  EXPECT_FALSE(screen_->isListPlaying());
  EXPECT_FALSE(screen_->navigationItem()->rightBarButtonItem()) << "no playlist button for a tapped item";
  EXPECT_TRUE(ui::Application::shared().isReceivingRemoteControlEvents());
}

// Opening with showPlaylist set has two effects: list play is on from the start, and the
// navigation bar gets its playlist button. The toolbar button then shows the pause picture, as a
// press would now pause.
TEST_F(PreviewTest, OpeningTheWholeListStartsListPlayWithThePlaylistButton) {
  open({T::videoItem, T::imageItem}, 0, true);
  EXPECT_TRUE(screen_->isListPlaying());
  EXPECT_TRUE(screen_->navigationItem()->rightBarButtonItem());
  EXPECT_TRUE(shows(screen_->playOrPauseButton, "TabBar_Pause"));
}

TEST_F(PreviewTest, ListOpenerKeepsMediaAndStartsAtTheTappedItem) {
  struct Case {
    const char* name;
    int tapped;  // -1: none; else an index into the original list
    size_t kept;
    int startIndex;
    bool showPlaylist;
  };
  // Of the five nodes the container and the plain item are dropped, leaving video, image and song
  // at 0, 1 and 2. The tapped song at 3 in the original list therefore starts at 2. A tapped
  // container is not in the reduced list, so the start falls back to 0, still without the playlist
  // that opening the whole list gives.
  for (const auto& c : {Case{"whole list", -1, 3, 0, true}, Case{"tapped song", 3, 3, 2, false},
                        Case{"tapped container", 1, 3, 0, false}}) {
    SCOPED_TRACE(c.name);
    auto list = nodes({T::videoItem, T::container, T::imageItem, T::audioItem, T::item});
    // The tapped node is taken out before the call, because openFromList() shortens `list` and the
    // original index would then mean another item or none.
    const auto tapped = c.tapped < 0 ? nullptr : list[static_cast<size_t>(c.tapped)];
    auto screen = PreviewViewController::openFromList(*root_, list, tapped, true);
    ASSERT_TRUE(screen);
    finishAnimations();
    EXPECT_EQ(list.size(), c.kept) << "the opener keeps the reduced list";
    EXPECT_EQ(screen->playlist.size(), c.kept);
    EXPECT_EQ(screen->startIndex, c.startIndex);
    EXPECT_EQ(screen->showPlaylist, c.showPlaylist);
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(root_->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->topViewController(), screen);
    EXPECT_EQ(navigation->modalTransitionStyle(), ui::ModalTransitionStyle::crossDissolve);
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
    root_->dismiss(false);
    settle();
  }
  // A list without any media leaves nothing to preview: the opener returns null and presents
  // nothing.
  std::vector<MediaNodePtr> folders = nodes({T::container});
  EXPECT_FALSE(PreviewViewController::openFromList(*root_, folders, nullptr, true));
  EXPECT_FALSE(root_->presentedViewController());
}

// The cases are a single item, with no neighbour on either side, and three items seen from the
// start, the middle and the end. Both the enabled state and the tint are checked, since the tint
// is set to match and could fall out of step.
TEST_F(PreviewTest, PreviousAndNextFollowTheVisiblePage) {
  struct Case {
    int count;
    int index;
    bool previous;
    bool next;
  };
  for (const auto& c :
       {Case{1, 0, false, false}, Case{3, 0, false, true}, Case{3, 1, true, true}, Case{3, 2, true, false}}) {
    SCOPED_TRACE(std::to_string(c.count) + " items at " + std::to_string(c.index));
    open(std::vector<T>(static_cast<size_t>(c.count), T::imageItem), c.index);
    EXPECT_EQ(screen_->previousButton->isEnabled(), c.previous);
    EXPECT_EQ(screen_->previousButton->tintColor(), c.previous ? kTeal : kGrey);
    EXPECT_EQ(screen_->nextButton->isEnabled(), c.next);
    EXPECT_EQ(screen_->nextButton->tintColor(), c.next ? kTeal : kGrey);
    root_->dismiss(false);
    settle();
  }
}

TEST_F(PreviewTest, SwipesMakeFreshNeighboursAndHandTheDelegateOver) {
  open({T::imageItem, T::videoItem, T::imageItem}, 0);
  auto& pages = *screen_->pageViewController;
  // The neighbours are requested directly from the screen's data-source methods. Before the first
  // page and after the last there is none. Pages made by these requests also land in pages_, but
  // entry 0 is still the page that was opened.
  auto first = screen_->pageViewController->viewControllers().front();
  EXPECT_FALSE(screen_->pageViewControllerBefore(pages, first));
  auto second = std::dynamic_pointer_cast<FakePage>(screen_->pageViewControllerAfter(pages, first));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pageIndex(), 1);
  EXPECT_NE(screen_->pageViewControllerAfter(pages, first), second) << "pages are not cached";
  auto last = screen_->makePage(2);
  EXPECT_FALSE(screen_->pageViewControllerAfter(pages, last));

  calls().clear();
  // The user drags the first page out to the left, past half the width.
  const int touch = touches_->touchDown({300, 300});
  // Fourteen moves from x 280 down to x 20, in steps of 20 like a real drag, so the page follows
  // the finger before it is let go past the halfway point.
  for (double x = 280; x >= 20; x -= 20) touches_->touchMove(touch, {x, 300});
  touches_->touchUp(touch, {20, 300});
  finishAnimations();
  EXPECT_EQ(screen_->currentIndex(), 1);
  // Neither neighbour made by the direct requests above was told anything; the log holds just the
  // hand-over between the page that left and the page that arrived.
  EXPECT_EQ(calls(), (std::vector<std::string>{"0 deactivate", "1 activate"}));
  EXPECT_TRUE(screen_->previousButton->isEnabled());
  EXPECT_TRUE(pages_[0]->holder.expired()) << "the old page no longer holds the screen";
}

TEST_F(PreviewTest, ShowPageAnimatesTowardTheNewIndex) {
  struct Case {
    int from;
    int to;
    bool comesFromLeft;
  };
  // Going from 3 to 1 slides in from the left and from 1 to 3 from the right. Showing the index
  // that is already visible counts as going forward, so 2 to 2 also comes from the right, with a
  // new page.
  for (const auto& c : {Case{3, 1, true}, Case{1, 3, false}, Case{2, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    open(std::vector<T>(5, T::imageItem), c.from);
    auto old = visible();
    calls().clear();
    screen_->showPage(c.to);
    // Stops 0.05 s into the slide, while the new page is still off its final place. The sign of x
    // in the presentation frame tells the side it comes from; once the slide has ended x would say
    // nothing.
    dispatch::main().advance(0.05);
    window_->layoutIfNeeded();
    auto shown = visible();
    ASSERT_NE(shown, old) << "a fresh page, also for the same index";
    const double x = shown->view()->presentation().frame.origin.x;
    EXPECT_TRUE(c.comesFromLeft ? x < 0 : x > 0) << x;
    finishAnimations();
    const auto from = std::to_string(c.from) + " ";
    const auto to = std::to_string(c.to) + " ";
    EXPECT_EQ(calls(), (std::vector<std::string>{from + "deactivate", to + "activate"}));
    root_->dismiss(false);
    settle();
  }
}

// The second tap arrives while the first slide is still running. Because the incoming page already
// counts as the current one, that tap goes on to 2 instead of asking for 1 again. The page passed
// over is still activated and then deactivated, so no page is left active.
TEST_F(PreviewTest, QuickNextTapsHandThePagesOverInTurn) {
  open({T::imageItem, T::imageItem, T::imageItem}, 0);
  calls().clear();
  screen_->nextButton->sendAction();
  EXPECT_EQ(screen_->currentIndex(), 1) << "the page being brought in is the current one";
  screen_->nextButton->sendAction();
  finishAnimations();
  EXPECT_EQ(screen_->currentIndex(), 2);
  EXPECT_EQ(calls(), (std::vector<std::string>{"0 deactivate", "1 activate", "1 deactivate", "2 activate"}));
  EXPECT_FALSE(screen_->nextButton->isEnabled());
}

// ⏭ clicked twice as a desktop hand does (the presses stamped by the window system, a double-click
// apart): the page turns under the toolbar, whose ⏭ stays where it was, so both clicks skip.
TEST_F(PreviewTest, NextClickedTwiceQuicklySkipsTwoPages) {
  struct Case {
    const char* name;
    BAItemType kind;
    double gap;
  };
  const std::vector<Case> cases = {
      {"songs, 0.3 s apart", T::audioItem, 0.3},
      {"photos, 0.15 s apart", T::imageItem, 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open({c.kind, c.kind, c.kind}, 0);
    // The point is measured once, before the first click, and used for both. If the page turn
    // moved the button or stopped it from taking presses, the second click would be lost and the
    // index would end at 1.
    const auto next = screen_->nextButton->shownView();
    ASSERT_TRUE(next);
    const auto frame = next->convertRect(next->bounds(), nullptr);
    const graphics::Point at{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    for (int click = 0; click < 2; ++click) {
      {
        // Stamps the tap with the queue's current time, so the two presses lie c.gap apart, for
        // example 0.3 s. The scope covers the tap alone and ends before the clock is moved on.
        const double now = dispatch::main().now();
        const ui::EventTime::Scope time(now, now + 1000);
        touches_->tap(at);
      }
      dispatch::main().advance(c.gap);
      window_->layoutIfNeeded();
    }
    finishAnimations();
    EXPECT_EQ(screen_->currentIndex(), 2);
    root_->dismiss(false);
    settle();
  }
}

// The play button both switches list play and tells the visible page to play or pause, so two
// presses add "0 play" and "0 pause" after the opening "0 activate".
TEST_F(PreviewTest, PlayButtonTogglesListPlayAndTheEndOfTheListSwitchesItOff) {
  open({T::imageItem, T::imageItem}, 0);
  screen_->playOrPauseButton->sendAction();
  EXPECT_TRUE(screen_->isListPlaying());
  EXPECT_TRUE(shows(screen_->playOrPauseButton, "TabBar_Pause"));
  screen_->playOrPauseButton->sendAction();
  EXPECT_FALSE(screen_->isListPlaying());
  EXPECT_EQ(calls(), (std::vector<std::string>{"0 activate", "0 play", "0 pause"}));

  screen_->setListPlaying(true);
  screen_->nextButton->sendAction();
  finishAnimations();
  EXPECT_EQ(screen_->currentIndex(), 1);
  // The screen is on the last of two items, index 1. playNextInList() does not wrap round there:
  // the index stays, list play goes off and the button returns to the play picture.
  screen_->playNextInList();
  EXPECT_EQ(screen_->currentIndex(), 1);
  EXPECT_FALSE(screen_->isListPlaying());
  EXPECT_TRUE(shows(screen_->playOrPauseButton, "TabBar_Play"));
}

TEST_F(PreviewTest, EndOfAnItemFollowsListPlayAndThePlayMode) {
  struct Case {
    const char* name;
    std::vector<T> types;
    int start;
    bool listPlaying;
    PlayMode mode;
    int shown;
    bool freshPage;
  };
  const std::vector<T> songs{T::audioItem, T::audioItem, T::audioItem};
  // With three songs in loop mode, an end at index 2 wraps to 0, and songs move on even when list
  // play is off. Single loop stays at 1 but on a fresh page, which is how the song starts again. A
  // video without list play keeps both its index and its page object; with list play it moves on
  // to the next item.
  for (const auto& c : {
           Case{"song, list play off, loop: next", songs, 0, false, PlayMode::loop, 1, true},
           Case{"last song wraps to the first", songs, 2, false, PlayMode::loop, 0, true},
           Case{"single loop plays the same again", songs, 1, true, PlayMode::singleLoop, 1, true},
           Case{"video without list play stays", {T::videoItem, T::videoItem}, 0, false, PlayMode::loop, 0, false},
           Case{"video with list play moves on", {T::videoItem, T::imageItem}, 0, true, PlayMode::loop, 1, true},
       }) {
    SCOPED_TRACE(c.name);
    SettingsManager::shared().currentSettings->playmode = c.mode;
    open(c.types, c.start);
    screen_->setListPlaying(c.listPlaying);
    // Full screen is entered before the item ends, so that the end can be seen to leave it or to
    // keep it. During list play it is kept; otherwise the bars come back.
    screen_->setFullScreen(true);
    finishAnimations();
    auto before = visible();
    screen_->playbackDidFinish();
    finishAnimations();
    EXPECT_EQ(screen_->currentIndex(), c.shown);
    EXPECT_EQ(visible() != before, c.freshPage);
    EXPECT_EQ(screen_->isFullScreen(), c.listPlaying) << "outside list play the end leaves full screen";
    root_->dismiss(false);
    settle();
  }
}

// The chosen index cannot be predicted, and nothing here rules out the same one twice in a row, so
// five rounds check just that it stays from 0 to 2, inside the list of three.
TEST_F(PreviewTest, RandomPlayModeShowsAnIndexOfTheList) {
  SettingsManager::shared().currentSettings->playmode = PlayMode::random;
  open({T::audioItem, T::audioItem, T::audioItem});
  for (int round = 0; round < 5; ++round) {
    screen_->playbackDidFinish();
    finishAnimations();
    EXPECT_GE(screen_->currentIndex(), 0);
    EXPECT_LT(screen_->currentIndex(), 3);
  }
}

TEST_F(PreviewTest, InTheBackgroundAMusicPageTakesTheNextSongItself) {
  open({T::audioItem, T::audioItem, T::videoItem, T::audioItem});
  // Switched after the screen has opened: the first page is activated in the foreground, and the
  // hand-over to the next song is what happens in the background.
  foundation::Application::shared().setState(foundation::ApplicationState::background);
  auto page = visible();
  calls().clear();
  screen_->showPage(1);
  // The same page object stays on screen and takes over the index and node of the next song. It is
  // deactivated with a stop before it is activated again, so the old song ends before the new one
  // begins, and the delegate it holds afterwards is the screen.
  EXPECT_EQ(visible(), page);
  EXPECT_EQ(page->pageIndex(), 1);
  EXPECT_EQ(page->node(), screen_->playlist[1]);
  EXPECT_EQ(calls(), (std::vector<std::string>{"1 deactivate stop", "1 activate"}));
  EXPECT_EQ(page->holder.lock(), screen_);
  EXPECT_EQ(foundation::Application::shared().runningBackgroundTaskCount(), 1u);

  // A video page is not reused for a song: the song gets a page of its own.
  screen_->showPage(2);
  finishAnimations();
  screen_->showPage(3);
  finishAnimations();
  EXPECT_EQ(visible()->type, T::audioItem);
  EXPECT_EQ(foundation::Application::shared().runningBackgroundTaskCount(), 1u) << "one task serves every hand-off";
  // The task count stayed at 1 over three hand-offs, so an expiry has exactly one task to end. The
  // count must then fall to 0.
  foundation::Application::shared().expireBackgroundTasksForTesting();
  settle();
  EXPECT_EQ(foundation::Application::shared().runningBackgroundTaskCount(), 0u) << "the expiry ends the task";
}

// An interval runs from streamingDidStart() to whatever closes it, and its whole seconds are added
// to the stored total. From 100, an interval of 59.9 s gives 159, then 10 s gives 169 and 5 s
// gives 174. Starting from 100 and not 0 shows that the total is added to and not replaced.
TEST_F(PreviewTest, StreamingTimeAddsWholeSecondsAndIsStored) {
  open({T::videoItem});
  SettingsManager::shared().interstitialAdWatch = 100;
  screen_->streamingDidStart();
  ASSERT_TRUE(screen_->streamingStartDate());
  dispatch::main().advance(59.9);
  screen_->streamingDidStop();
  EXPECT_FALSE(screen_->streamingStartDate());
  EXPECT_EQ(SettingsManager::shared().interstitialAdWatch, 159);
  EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("interstitialAdWatch"), 159);

  // The end of an item closes an open interval, and so does the screen's end.
  screen_->streamingDidStart();
  dispatch::main().advance(10);
  screen_->playbackDidFinish();
  EXPECT_EQ(SettingsManager::shared().interstitialAdWatch, 169);
  screen_->streamingDidStart();
  dispatch::main().advance(5);
  root_->dismiss(false);
  settle();
  // The fixture's own references to the screen and its pages are dropped as well, so that the
  // screen can really end and close the interval still open.
  screen_.reset();
  pages_.clear();
  settle();
  EXPECT_EQ(SettingsManager::shared().interstitialAdWatch, 174);
}

TEST_F(PreviewTest, StreamingToRendererNeedsARemoteRendererThatIsNotStopped) {
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    bool local;
    BARenderState state;
    bool streaming;
  };
  // All three conditions are needed: the chosen id is in the registry, the renderer is not this
  // computer, and its state is not stopped. Paused still counts as streaming. In the "unknown id"
  // case the registry holds "r" while "gone" is chosen.
  for (const auto& c : {Case{"nothing chosen", std::nullopt, false, BARenderState::playing, false},
                        Case{"unknown id", "gone", false, BARenderState::playing, false},
                        Case{"this computer", "r", true, BARenderState::playing, false},
                        Case{"remote stopped", "r", false, BARenderState::stopped, false},
                        Case{"remote paused", "r", false, BARenderState::paused, true},
                        Case{"remote playing", "r", false, BARenderState::playing, true}}) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty registry; otherwise renderers with the same id "r" would pile
    // up and an earlier case's state could be found first.
    DataModel::resetShared();
    auto renderer = dial("r", "TV", c.local);
    renderer->currentState = c.state;
    DataModel::shared().devices.push_back(renderer);
    DataModel::shared().curRendererId = c.chosen;
    EXPECT_EQ(PreviewViewController::isStreamingToRenderer(), c.streaming);
  }
}

TEST_F(PreviewTest, ProgressAndSliderTalkToTheVisiblePage) {
  open({T::videoItem});
  // 3725 s is 1 hour, 2 minutes and 5 seconds, hence "01:02:05". Below an hour the label leaves
  // the hours out, so 61 s reads "01:01".
  screen_->updateProgress(0.0, 3725.0);
  EXPECT_EQ(screen_->durationLabel->text(), "01:02:05");
  EXPECT_EQ(screen_->progressSlider()->maximumValue(), 3725.0);
  screen_->updateProgress(61.0, std::nullopt);
  EXPECT_EQ(screen_->currentTimeLabel()->text(), "01:01");
  EXPECT_EQ(screen_->progressSlider()->value(), 61.0);

  calls().clear();
  auto& slider = *screen_->progressSlider();
  // The control events are sent by hand in the order a real drag gives them: touch down, value
  // changed, touch up. Touch down must report the beginning of the seek, and the release must
  // report its end with the slider's value, here 125, shown as 02:05.
  slider.sendActions(ui::ControlEvent::touchDown);
  slider.setValue(125);
  slider.sendActions(ui::ControlEvent::valueChanged);
  EXPECT_EQ(screen_->currentTimeLabel()->text(), "02:05");
  // Let go off the slider: the drag still ends where the thumb was let go.
  slider.sendActions(ui::ControlEvent::touchUpOutside);
  EXPECT_EQ(screen_->currentTimeLabel()->text(), "02:05") << "the label keeps the dragged value";
  // A cancelled touch must still end the seek it began, or the page would go on waiting for one.
  // It ends with -1, as does the press without a change further down, so began and ended entries
  // pair up in the log.
  slider.sendActions(ui::ControlEvent::touchDown);
  slider.sendActions(ui::ControlEvent::touchCancel);
  slider.sendActions(ui::ControlEvent::touchDown);
  slider.setValue(200);
  slider.sendActions(ui::ControlEvent::valueChanged);
  slider.sendActions(ui::ControlEvent::touchUpInside);
  // Pressed and let go without a change (a click on the thumb): nothing to seek.
  slider.sendActions(ui::ControlEvent::touchDown);
  slider.sendActions(ui::ControlEvent::touchUpInside);
  EXPECT_EQ(calls(), (std::vector<std::string>{"0 seek began", "0 seek ended 125", "0 seek began", "0 seek ended -1",
                                               "0 seek began", "0 seek ended 200", "0 seek began", "0 seek ended -1"}));
}

TEST_F(PreviewTest, StatusTextShowsTheStatusLineAndEmptyHidesBothLines) {
  open({T::videoItem});
  screen_->updateStatus("Converting");
  EXPECT_FALSE(screen_->statusView->isHidden());
  EXPECT_TRUE(screen_->transcodeView->isHidden()) << "the transcode line keeps its state";
  EXPECT_EQ(screen_->statusLabel->text(), "Converting");
  // Shown by hand, so that the empty status below has two visible lines to hide. A status with
  // text shows the status line alone and leaves the transcode line as it was.
  screen_->transcodeView->setHidden(false);
  screen_->updateStatus("");
  EXPECT_TRUE(screen_->statusView->isHidden());
  EXPECT_TRUE(screen_->transcodeView->isHidden());
}

TEST_F(PreviewTest, VideosGetTheVideoPageAndTheTranscodeSwitchShowsForIt) {
  // Asks the static factory directly, since the screen opened next is given fakes and would not
  // show which real page a video gets.
  EXPECT_TRUE(std::dynamic_pointer_cast<VideoViewController>(PreviewViewController::makePageForType(T::videoItem)));
  open({T::videoItem});
  // Goes through the TranscodeSwitchHost interface, so the test covers the screen as seen by
  // callers that know no more than this. Showing the switch must reveal its line and set the
  // switch itself to the given value.
  TranscodeSwitchHost& host = *screen_;
  screen_->updateStatus("Converting");
  EXPECT_FALSE(host.isStatusViewHidden());
  host.showTranscodeSwitch(true);
  EXPECT_FALSE(screen_->transcodeView->isHidden());
  EXPECT_TRUE(screen_->transcodeSwitch->isOn());
}

TEST_F(PreviewTest, TranscodeSwitchHandsAOneOffChoiceWithDefaultsElsewhere) {
  // A reference to the shared settings, so a change that the switch made to them would show at the
  // end. The one-off choice takes its play mode and quality from a default Settings{} and not from
  // the values stored here.
  auto& stored = *SettingsManager::shared().currentSettings;
  stored.playmode = PlayMode::random;
  stored.videoQuality = Quality::high;
  open({T::videoItem});
  for (const bool on : {false, true}) {
    screen_->transcodeSwitch->setOn(on);
    // setOn() puts the switch in its new position, and the action is then sent as the release of a
    // tap would send it.
    screen_->transcodeSwitch->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_FALSE(visible()->applied.empty());
    const auto& choice = visible()->applied.back();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->transcoding, on ? Transcoding::on : Transcoding::off);
    EXPECT_EQ(choice->playmode, Settings{}.playmode);
    EXPECT_EQ(choice->videoQuality, Settings{}.videoQuality);
  }
  EXPECT_EQ(stored.videoQuality, Quality::high) << "the user's settings stay";

  foundation::NotificationCenter::defaultCenter().post("SettingChangedNotification");
  settle();
  // Two entries came from the two positions of the switch and the third from the notification.
  // That third one is empty, so the page falls back to the settings in force and the one-off
  // choice no longer applies.
  ASSERT_EQ(visible()->applied.size(), 3u);
  EXPECT_FALSE(visible()->applied.back()) << "a settings change applies the current settings";
}

TEST_F(PreviewTest, VolumeButtonShowsTheRenderersClampedVolumeAndForwardsChanges) {
  open({T::videoItem});
  auto renderer = dial("r", "TV");
  visible()->playingOn = renderer;
  // The pairs are the renderer's volume and what the pop-up shows, kept within 0 to 100: 120
  // becomes 100, -1 becomes 0 and 42 stays. Only 42 is combined with mute, so both mute states are
  // seen.
  for (const auto& [volume, shown] : std::vector<std::pair<int, int>>{{120, 100}, {-1, 0}, {42, 42}}) {
    SCOPED_TRACE(volume);
    renderer->currentVolume = volume;
    renderer->muted = volume == 42;
    screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(screen_->volumeView);
    EXPECT_FALSE(screen_->volumeView->isHidden());
    EXPECT_EQ(screen_->volumeView->value(), shown);
    EXPECT_EQ(screen_->volumeView->mute, volume == 42);
    screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_TRUE(screen_->volumeView->isHidden()) << "a second tap hides it";
  }
  // What the pop-up reports goes straight to the renderer of the visible page, once per call and
  // unchanged.
  screen_->volumeDidChange(55);
  screen_->muteDidChange(true);
  EXPECT_EQ(renderer->volumeSet, std::vector<int>{55});
  EXPECT_EQ(renderer->muteSet, std::vector<bool>{true});

  visible()->playingOn = nullptr;
  screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
  EXPECT_TRUE(screen_->volumeView->isHidden()) << "nothing to show without a renderer";
}

// A volume set by another controller shows: the pop-up asks the renderer when it opens and again
// while it shows (one question at a time), and not once it is hidden.
TEST_F(PreviewTest, VolumePopUpFollowsTheRenderersOwnVolume) {
  open({T::videoItem});
  auto renderer = dial("r", "TV");
  visible()->playingOn = renderer;
  renderer->currentVolume = 98;
  screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
  EXPECT_EQ(screen_->volumeView->value(), 98) << "what the app knew, until the renderer answers";
  ASSERT_EQ(renderer->refreshes.size(), 1u);
  // Three periods pass without an answer. Polling by the clock alone would have sent more
  // questions by now; the next one has to wait for the completion of the first.
  dispatch::main().advance(PreviewViewController::volumeFollowSeconds * 3);
  EXPECT_EQ(renderer->refreshes.size(), 1u) << "no second question before the first is answered";

  renderer->currentVolume = 30;
  renderer->muted = true;
  // The values are changed before the completion runs, because that is when the pop-up reads the
  // renderer's volume and mute state. The next question then follows one period after the answer.
  renderer->refreshes.back()();
  EXPECT_EQ(screen_->volumeView->value(), 30);
  EXPECT_TRUE(screen_->volumeView->mute);
  dispatch::main().advance(PreviewViewController::volumeFollowSeconds);
  ASSERT_EQ(renderer->refreshes.size(), 2u) << "asked again while it shows";
  renderer->currentVolume = 45;
  renderer->refreshes.back()();
  EXPECT_EQ(screen_->volumeView->value(), 45);

  screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
  ASSERT_TRUE(screen_->volumeView->isHidden());
  dispatch::main().advance(PreviewViewController::volumeFollowSeconds * 3);
  EXPECT_EQ(renderer->refreshes.size(), 2u) << "a hidden pop-up asks nothing";
}

// While the page says that the TV does not answer, the pop-up is off and asks nothing; the log
// says so once when that starts and once when the TV answers again.
TEST_F(PreviewTest, VolumePopUpIsOffAndAsksNothingWhileTheTVDoesNotAnswer) {
  // Counts how often the text occurs in the log file, which is read afresh on each call. The
  // search goes on one character after each hit, so repeats of the same line are found and "logged
  // once" can be told from "logged every period".
  const auto lines = [](const std::string& text) {
    const std::string log = testsupport::readFile(advancedLogger.logFilePath());
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  };
  // Sends a press and its release straight to the button, whether or not it is enabled. For a
  // pop-up that is off this is the stronger check: even then nothing may reach the renderer.
  const auto press = [this](const std::shared_ptr<ui::Button>& button) {
    button->sendActions(ui::ControlEvent::touchDown);
    button->sendActions(ui::ControlEvent::touchUpInside);
  };
  open({T::videoItem});
  auto renderer = dial("r", "TV");
  visible()->playingOn = renderer;
  renderer->currentVolume = 40;
  screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
  ASSERT_EQ(renderer->refreshes.size(), 1u);
  EXPECT_TRUE(screen_->volumeView->isEnabled());

  visible()->silent = true;
  // The question asked before the silence is answered now, so nothing is outstanding. If no
  // further question follows, the silence is the reason and not a missing answer.
  renderer->refreshes.back()();
  for (int i = 0; i < 5; ++i) dispatch::main().advance(PreviewViewController::volumeFollowSeconds);
  EXPECT_EQ(renderer->refreshes.size(), 1u) << "a TV that does not answer is not asked";
  EXPECT_FALSE(screen_->volumeView->isEnabled());
  EXPECT_FALSE(screen_->volumeView->increaseButton->isEnabled());
  press(screen_->volumeView->increaseButton);
  press(screen_->volumeView->muteButton);
  EXPECT_EQ(screen_->volumeView->value(), 40) << "the number stays the TV's last";
  EXPECT_FALSE(screen_->volumeView->mute);
  EXPECT_TRUE(renderer->volumeSet.empty());
  EXPECT_TRUE(renderer->muteSet.empty());
  EXPECT_EQ(lines("the volume pop-up waits: TV does not answer"), 1u);

  visible()->silent = false;
  dispatch::main().advance(PreviewViewController::volumeFollowSeconds);
  ASSERT_EQ(renderer->refreshes.size(), 2u) << "asked again once it answers";
  EXPECT_TRUE(screen_->volumeView->isEnabled());
  // The count goes on from the last known number: one press on a pop-up showing 40 sends 41. The
  // presses made during the silence have left no trace in it.
  press(screen_->volumeView->increaseButton);
  EXPECT_EQ(renderer->volumeSet, std::vector<int>{41});
  renderer->refreshes.back()();
  dispatch::main().advance(PreviewViewController::volumeFollowSeconds);
  EXPECT_EQ(lines("the volume pop-up follows TV again"), 1u);
  EXPECT_EQ(lines("the volume pop-up waits"), 1u);

  // Opened while the TV is silent: off at once, nothing asked.
  screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
  ASSERT_TRUE(screen_->volumeView->isHidden());
  visible()->silent = true;
  // The count is taken just before the pop-up opens again, so the comparison covers that opening
  // alone.
  const size_t asked = renderer->refreshes.size();
  screen_->volumnButton->sendActions(ui::ControlEvent::touchUpInside);
  EXPECT_FALSE(screen_->volumeView->isEnabled());
  EXPECT_EQ(renderer->refreshes.size(), asked);
}

TEST_F(PreviewTest, RemoteControlEventsDriveListPlayAndPaging) {
  struct Case {
    ui::EventType type;
    ui::EventSubtype subtype;
    bool listPlaying;
    int index;
  };
  using S = ui::EventSubtype;
  const auto remote = ui::EventType::remoteControl;
  // Each case starts in list play at the middle one of three photos. Play, pause and toggle all
  // switch the running list play off. Stop changes neither list play nor the index, while next and
  // previous move to 2 and 0 with list play still on. An event of another type is ignored even
  // when it carries the next-track subtype.
  for (const auto& c :
       {Case{remote, S::remoteControlPlay, false, 1}, Case{remote, S::remoteControlPause, false, 1},
        Case{remote, S::remoteControlTogglePlayPause, false, 1}, Case{remote, S::remoteControlStop, true, 1},
        Case{remote, S::remoteControlNextTrack, true, 2}, Case{remote, S::remoteControlPreviousTrack, true, 0},
        Case{ui::EventType::motion, S::remoteControlNextTrack, true, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.subtype));
    open({T::imageItem, T::imageItem, T::imageItem}, 1, true);
    ASSERT_TRUE(screen_->isListPlaying());
    ui::Application::shared().sendRemoteControlEvent({c.type, c.subtype});
    finishAnimations();
    EXPECT_EQ(screen_->isListPlaying(), c.listPlaying);
    EXPECT_EQ(screen_->currentIndex(), c.index);
    root_->dismiss(false);
    settle();
    EXPECT_FALSE(ui::Application::shared().sendRemoteControlEvent({remote, S::remoteControlPlay}))
        << "a screen that left hears no more events";
  }
}

TEST_F(PreviewTest, RemovingTheChosenRendererFallsBackToThisComputer) {
  open({T::videoItem});
  auto chosen = dial("tv", "Living room");
  auto other = dial("other", "Kitchen");
  DataModel::shared().devices = {chosen, other};
  DataModel::shared().curRendererId = "tv";
  // The notifications below are posted by hand, and both renderers stay in the registry. What is
  // tested is the screen's reaction to the message, which depends on whether the device named in
  // it is the chosen one.
  calls().clear();
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.post(kDeviceRemovedNotification, std::static_pointer_cast<BADevice>(other));
  settle();
  EXPECT_FALSE(ui::ProgressHUD::HUDForView(screen_->view())) << "another device leaves quietly";
  EXPECT_TRUE(calls().empty());

  center.post(kDeviceRemovedNotification, std::static_pointer_cast<BADevice>(chosen));
  settle();
  auto hud = ui::ProgressHUD::HUDForView(screen_->view());
  ASSERT_TRUE(hud);
  EXPECT_NE(hud->detailsLabelText().find("Living room"), std::string::npos);
  // This computer is recorded under its device name, used as an id like any other renderer's. The
  // page is restarted so that it plays on the new choice.
  EXPECT_EQ(DataModel::shared().curRendererId, foundation::DeviceInfo::deviceName());
  EXPECT_TRUE(screen_->volumnButton->isEnabled()) << "this computer, now playing, takes the volume";
  EXPECT_EQ(calls(), std::vector<std::string>{"0 restart"});
  // The notice stays up for its set time and then fades, so both durations have to pass before it
  // is gone.
  dispatch::main().advance(PreviewViewController::deviceNoticeSeconds + ui::ProgressHUD::fadeDuration);
  settle();
  EXPECT_FALSE(ui::ProgressHUD::HUDForView(screen_->view()));

  screen_->selectRenderer("other");
  EXPECT_TRUE(screen_->volumnButton->isEnabled());
}

TEST_F(PreviewTest, SelectRendererRecordsTheChoiceByIdAndRestartsThePage) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> tapped;
    std::optional<std::string> after;
  };
  const auto computer = foundation::DeviceInfo::deviceName();
  // No tapped id means this computer, which is recorded by its device name. An id that is no
  // longer in the registry leaves the earlier choice "a" in place. In all three cases the page is
  // restarted.
  for (const auto& c : {Case{"a renderer", std::nullopt, "b", "b"}, Case{"this computer", "a", std::nullopt, computer},
                        Case{"a renderer that left", "a", "gone", "a"}}) {
    SCOPED_TRACE(c.name);
    open({T::videoItem});
    // Both renderers carry the same name, so a lookup by name would find the first one; the case
    // that taps "b" passes only if the id is used.
    DataModel::shared().devices = {dial("a", "Same name"), dial("b", "Same name")};
    DataModel::shared().curRendererId = c.before;
    calls().clear();
    screen_->selectRenderer(c.tapped);
    EXPECT_EQ(DataModel::shared().curRendererId, c.after);
    EXPECT_EQ(calls(), std::vector<std::string>{"0 restart"});
    root_->dismiss(false);
    settle();
  }
}

// Adds helpers for the sheet on which the user picks a renderer. They open it by its toolbar
// button and press its rows with real touches, so that layout and hit testing are part of the
// tests.
class PlayToSheetTest : public PreviewTest {
 protected:
  std::shared_ptr<ui::AlertController> openSheet() {
    screen_->playToButton->sendAction();
    settle();
    // The sheet is picked up once it is presented, and its animation is then run to the end so
    // that tapRow() finds the rows at their final places. The result is null if no sheet came.
    auto sheet = std::dynamic_pointer_cast<ui::AlertController>(screen_->presentedViewController());
    finishAnimations();
    return sheet;
  }

  static std::vector<std::string> titles(const ui::AlertController& sheet) {
    std::vector<std::string> result;
    // An action without a title is listed as an empty string, so positions in the result match
    // positions in the sheet.
    for (const auto& action : sheet.actions()) result.push_back(action->title().value_or(""));
    return result;
  }

  // A UPnP renderer of the given maker, as discovery lists it.
  static std::shared_ptr<UPnPRenderer> upnp(const std::string& uuid, const std::string& name,
                                            const std::string& maker) {
    auto record = SSDPDevice::make({{"usn", "uuid:" + uuid + "::upnp:rootdevice"}, {"remoteHost", "127.0.0.1"}});
    // The sheet's row shows the friendly name. The manufacturer is what sets one renderer apart
    // from another here, as a certain maker's speakers are offered for songs but not for videos.
    record->properties.set(name, "friendlyName");
    record->properties.set(maker, "manufacturer");
    return std::make_shared<UPnPRenderer>(record);
  }

  void tapRow(const std::shared_ptr<ui::AlertController>& sheet, size_t row) {
    // `row` counts from 0, which is this computer, and the last one is Cancel. A failed assertion
    // here ends the helper and not the test, so the checks after the call still run.
    auto button = sheet->buttonFor(sheet->actions().at(row));
    ASSERT_TRUE(button);
    const auto frame = button->convertRect(button->bounds(), nullptr);
    touches_->tap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
    finishAnimations();
  }
};

TEST_F(PlayToSheetTest, RowsFollowTheRegistryTheItemKindAndTheDestination) {
  const auto computer = foundation::DeviceInfo::deviceName();
  struct Case {
    const char* name;
    T type;
    bool sonosOnly;
    bool destination;
    std::vector<std::string> rows;
  };
  // With no usable renderer the sheet shows a hint to check the connection in place of renderer
  // rows. The speaker does not count as usable for a video but is listed for a song. With a
  // destination set, that renderer alone is offered, and the hall one in the same registry is left
  // out.
  for (const auto& c : {
           Case{"no renderers", T::videoItem, false, false, {computer, "check_connection", "Cancel"}},
           Case{"only a Sonos, a video", T::videoItem, true, false, {computer, "check_connection", "Cancel"}},
           Case{"only a Sonos, a song", T::audioItem, true, false, {computer, "Speaker", "Cancel"}},
           Case{"a destination", T::videoItem, false, true, {computer, "Bedroom", "Cancel"}},
       }) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    if (c.sonosOnly) DataModel::shared().devices.push_back(upnp("sonos-1", "Speaker", "Sonos, Inc."));
    if (c.destination) {
      auto bedroom = upnp("bed-1", "Bedroom", "Maker");
      DataModel::shared().devices = {upnp("hall-1", "Hall", "Maker"), bedroom};
    }
    screen_ = PreviewViewController::make();
    screen_->playlist = nodes({c.type});
    screen_->pageMaker = fakeMaker();
    // Set before presenting, which is why open() is not used here. The record is a separate object
    // that shares just its usn with the registered renderer and has no name, so the row title
    // "Bedroom" has to come from the registry entry found by that usn.
    if (c.destination) screen_->destinationRender = SSDPDevice::make({{"usn", "uuid:bed-1::upnp:rootdevice"}});
    auto navigation = std::make_shared<ui::NavigationController>(screen_);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root_->present(navigation, false);
    settle();
    auto sheet = openSheet();
    ASSERT_TRUE(sheet);
    std::vector<std::string> expected;
    for (const auto& row : c.rows) {
      // The cases hold localisation keys for two of the rows, and these are translated before the
      // comparison. Device names are compared as they are.
      expected.push_back(row == "check_connection" || row == "Cancel" ? localizedString(row) : row);
    }
    EXPECT_EQ(titles(*sheet), expected);
    EXPECT_EQ(sheet->actions().front()->titleTextColor(), kTeal) << "nothing chosen marks this computer";
    // The last row is Cancel. Pressing it closes the sheet, so that the root can then dismiss the
    // screen itself.
    tapRow(sheet, sheet->actions().size() - 1);
    root_->dismiss(false);
    settle();
  }
}

TEST_F(PlayToSheetTest, OnATabletTheSettingsCloseBeforeTheSheetShows) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  open({T::videoItem});
  int posted = 0;
  // Delivery on the posting thread counts a post as it happens, without waiting for the main
  // queue.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      this, kSettingChangedNotification, foundation::NotificationCenter::Delivery::postingThread,
      [&posted](const foundation::Notification&) { ++posted; });
  screen_->showSettings();
  finishAnimations();
  auto settings = std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
  ASSERT_TRUE(settings);
  auto list = std::make_shared<SettingslistViewController>();
  list->duration = 3;
  settings->push(list, false);
  settle();
  // Counting starts here, after the settings and the list are in place, so that anything posted on
  // the way is not mistaken for the one post expected from closing.
  posted = 0;

  // Pressed while the settings are still up. The screen can present one controller at a time, so
  // the settings must be gone before the sheet can come; finding an AlertController afterwards
  // shows that both steps took place.
  screen_->playToButton->sendAction();
  finishAnimations();
  auto sheet = std::dynamic_pointer_cast<ui::AlertController>(screen_->presentedViewController());
  ASSERT_TRUE(sheet) << "the settings went and the sheet came";
  EXPECT_EQ(posted, 1) << "closing the settings with the list on top saves and announces them";
  screen_->dismiss(false);
  // The callback refers to the local counter, so it has to be removed before the test returns.
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  root_->dismiss(false);
  settle();
}

TEST_F(PlayToSheetTest, ARowChoosesTheRendererItShowsEvenWhenNamesRepeat) {
  open({T::videoItem});
  auto first = dial("first", "Television");
  auto second = dial("second", "Television");
  DataModel::shared().devices = {first, second};
  DataModel::shared().curRendererId = "second";
  auto sheet = openSheet();
  ASSERT_TRUE(sheet);
  // Row 0 is this computer, and rows 1 and 2 follow the registry's order. Both say "Television",
  // so the mark on row 2 alone proves that the chosen row is found by id, and the tap on row 1
  // must likewise choose "first".
  ASSERT_EQ(titles(*sheet), (std::vector<std::string>{foundation::DeviceInfo::deviceName(), "Television", "Television",
                                                      localizedString("Cancel")}));
  EXPECT_NE(sheet->actions()[0]->titleTextColor(), kTeal);
  EXPECT_NE(sheet->actions()[1]->titleTextColor(), kTeal);
  EXPECT_EQ(sheet->actions()[2]->titleTextColor(), kTeal);
  calls().clear();
  tapRow(sheet, 1);
  EXPECT_EQ(DataModel::shared().curRendererId, "first");
  EXPECT_EQ(calls(), std::vector<std::string>{"0 restart"});
  EXPECT_FALSE(screen_->presentedViewController());

  // A renderer that leaves while the sheet is open: its row only closes the sheet.
  sheet = openSheet();
  // The registry is changed directly, without an announcement, so the open sheet still shows the
  // row of the renderer that left. Tapping it finds no device: the choice stays "first" and the
  // page is not restarted.
  DataModel::shared().devices = {first};
  calls().clear();
  tapRow(sheet, 2);
  EXPECT_EQ(DataModel::shared().curRendererId, "first");
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(screen_->presentedViewController());
}

// Devices that come and go while the sheet is up are listed, a new one below the others. While the
// pointer rests over the sheet the change waits, so that the row under it stays put; it comes once
// the pointer leaves the sheet.
TEST_F(PlayToSheetTest, TheOpenSheetFollowsDevicesWithoutMovingTheRowUnderThePointer) {
  const std::string computer = foundation::DeviceInfo::deviceName();
  const std::string cancel = localizedString("Cancel");
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and reach the registry
    // through DataModel::shared(). addDevice() and removeDevice() are used here, and not an
    // assignment to the list, because the open sheet has to hear of the change.
    void (*change)();
    bool pointerOnARow;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a TV appears, the pointer away", [] { DataModel::shared().addDevice(dial("kitchen", "Kitchen")); }, false,
       {computer, "Hall", "Kitchen", cancel}},
      {"a TV appears under a resting pointer", [] { DataModel::shared().addDevice(dial("kitchen", "Kitchen")); }, true,
       {computer, "Hall", "Kitchen", cancel}},
      {"a TV leaves under a resting pointer", [] { DataModel::shared().removeDevice("hall"); }, true,
       {computer, localizedString("check_connection"), cancel}},
  };
  open({T::videoItem});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the registry back to the hall renderer alone, since an earlier case may have added
    // one or removed this one.
    DataModel::shared().devices = {dial("hall", "Hall")};
    ui::PointerMovement::report(*window_, {10, 10});  // away, over the page's top
    auto sheet = openSheet();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(titles(*sheet), (std::vector<std::string>{computer, "Hall", cancel}));
    std::optional<graphics::Rect> rested;
    if (c.pointerOnARow) {
      // The pointer rests on this computer's row, which is there before and after any of the
      // changes. Its window rectangle is kept and compared later to show that the row has not
      // moved at all.
      auto row = sheet->buttonFor(sheet->actions().at(0));
      ASSERT_TRUE(row);
      rested = row->convertRect(row->bounds(), nullptr);
      ui::PointerMovement::report(*window_, {rested->origin.x + 30, rested->origin.y + rested->size.height / 2});
    }

    c.change();
    settle();
    if (rested) {
      ASSERT_EQ(screen_->presentedViewController(), sheet) << "the sheet changed under the resting pointer";
      EXPECT_EQ(titles(*sheet), (std::vector<std::string>{computer, "Hall", cancel}));
      auto row = sheet->buttonFor(sheet->actions().at(0));
      EXPECT_EQ(row->convertRect(row->bounds(), nullptr), *rested) << "the row under the pointer moved";
      // A small move within the same row. Movement alone must not let the waiting change through;
      // the pointer has to leave the sheet, as it does with the next report.
      ui::PointerMovement::report(*window_, {rested->origin.x + 60, rested->origin.y + 2});
      settle();
      EXPECT_EQ(screen_->presentedViewController(), sheet) << "still over the sheet";
      ui::PointerMovement::report(*window_, {10, 10});
      settle();
    }
    // The sheet is looked up again, because the list after a change may be shown by another
    // controller than the one held in `sheet`.
    auto shown = std::dynamic_pointer_cast<ui::AlertController>(screen_->presentedViewController());
    ASSERT_TRUE(shown) << "no sheet after the change";
    EXPECT_EQ(titles(*shown), c.after);
    shown->dismiss(false);
    settle();
  }
  // The sheet gone, a device that comes brings no sheet back.
  DataModel::shared().addDevice(dial("den", "Den"));
  settle();
  EXPECT_FALSE(screen_->presentedViewController());
}

TEST_F(PreviewTest, LeavingStopsThePageAndListPlayAndMayAskForARating) {
  struct Case {
    int64_t ratings;
    int64_t streams;
    bool prompt;
  };
  // A first prompt needs 10 streams and a second one 30, so 9 and 29 are just short. After two
  // prompts none follows, even with 100 streams. A prompt also raises ratingTimes by one, which
  // moves the next case to the higher limit.
  for (const auto& c :
       {Case{0, 9, false}, Case{0, 10, true}, Case{1, 29, false}, Case{1, 30, true}, Case{2, 100, false}}) {
    SCOPED_TRACE(std::to_string(c.ratings) + " prompts, " + std::to_string(c.streams) + " streams");
    auto& settings = SettingsManager::shared();
    settings.ratingTimes = c.ratings;
    settings.streamingTimes = c.streams;
    // The counter of requests runs on over the cases, so each one compares the difference and not
    // the total.
    const auto promptsBefore = services::ReviewPrompt::shared().requestCount();
    open({T::videoItem, T::imageItem}, 0, true);
    // Opens a streaming interval, so that leaving the screen can be seen to close it along with
    // list play and the page.
    screen_->streamingDidStart();
    calls().clear();
    screen_->navigationItem()->leftBarButtonItem()->sendAction();
    finishAnimations();
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(calls(), std::vector<std::string>{"0 deactivate stop"});
    EXPECT_FALSE(screen_->isListPlaying());
    EXPECT_FALSE(screen_->streamingStartDate());
    EXPECT_EQ(services::ReviewPrompt::shared().requestCount() - promptsBefore, c.prompt ? 1u : 0u);
    EXPECT_EQ(settings.ratingTimes, c.ratings + (c.prompt ? 1 : 0));

    // The fixture still holds the screen, so it has not been destroyed. That no notice appears
    // means that leaving the screen ended its observers, and not the release of the object.
    foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification,
                                                         std::static_pointer_cast<BADevice>(dial("new", "New")));
    settle();
    EXPECT_FALSE(ui::ProgressHUD::HUDForView(screen_->view())) << "observers are gone";
  }
}

TEST_F(PreviewTest, TearDownOnATabletStopsTheOldScreen) {
  for (const auto idiom : {foundation::UserInterfaceIdiom::phone, foundation::UserInterfaceIdiom::pad}) {
    const bool pad = idiom == foundation::UserInterfaceIdiom::pad;
    SCOPED_TRACE(pad ? "tablet" : "phone");
    foundation::DeviceInfo::setIdiom(idiom);
    open({T::videoItem});
    ui::Application::shared().setIdleTimerDisabled(true);
    calls().clear();
    // On a tablet tearDown() stops the page, lets the display sleep again and drops the page
    // controller. On a phone the page is told nothing, and the idle timer and the page controller
    // are left as they were.
    screen_->tearDown();
    EXPECT_EQ(calls(), pad ? std::vector<std::string>{"0 deactivate stop"} : std::vector<std::string>{});
    EXPECT_EQ(ui::Application::shared().isIdleTimerDisabled(), !pad);
    EXPECT_EQ(screen_->pageViewController == nullptr, pad);
    // Calls may still arrive for a screen that was torn down. With no page controller left, a
    // status text has to be taken without trouble.
    screen_->updateStatus("x");
    foundation::NotificationCenter::defaultCenter().post("SettingChangedNotification");
    settle();
    // Checked for both idioms: on a phone, too, tearDown() ends the observers, although it does
    // not stop the page there. The loop covers the pages of the earlier case as well.
    for (const auto& page : pages_) EXPECT_TRUE(page->applied.empty()) << "observers are gone";
    root_->dismiss(false);
    settle();
  }
}

TEST_F(PreviewTest, FullScreenFadesTheBarsAndSurvivesRotation) {
  open({T::videoItem, T::videoItem});
  // The control bar is shown first, so that the fade has something to act on. Full screen is then
  // read from the alpha values of the bars once the fade has run.
  screen_->setControlBarHidden(false);
  EXPECT_FALSE(screen_->progressView->isHidden());
  screen_->setFullScreen(true);
  finishAnimations();
  EXPECT_TRUE(screen_->prefersStatusBarHidden());
  EXPECT_EQ(screen_->progressView->alpha(), 0);
  EXPECT_EQ(screen_->navigationController()->toolbar()->alpha(), 0);
  EXPECT_EQ(screen_->view()->backgroundColor(), (graphics::Color{0, 0, 0, 1}));

  // Rotation lays the screen out again, and that must neither end full screen nor bring the faded
  // navigation bar back.
  ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeLeft);
  settle();
  EXPECT_TRUE(screen_->isFullScreen());
  EXPECT_EQ(screen_->navigationController()->navigationBar()->alpha(), 0);

  screen_->setFullScreen(false);
  finishAnimations();
  EXPECT_EQ(screen_->progressView->alpha(), 1);
}

TEST_F(PreviewTest, PlaylistMenuListsTheTitlesAndShowsTheChosenItem) {
  open({T::imageItem, T::videoItem, T::audioItem}, 0, true);
  auto button = screen_->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(button);
  button->sendAction();
  finishAnimations();
  auto menu = screen_->playlistMenu;
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->isShown, true);
  EXPECT_EQ(menu->items, (std::vector<std::string>{"title 0", "title 1", "title 2"}));
  EXPECT_EQ(menu->tableView->selectedIndex, 0);

  // Chooses the third title. This shows item 2 and hides the menu but keeps it, so the next press
  // of the button brings back the same object.
  menu->tableView->didSelectRow(*menu->tableView, {0, 2});
  finishAnimations();
  EXPECT_EQ(screen_->currentIndex(), 2);
  EXPECT_EQ(menu->isShown, false);
  button->sendAction();
  finishAnimations();
  EXPECT_EQ(screen_->playlistMenu, menu) << "a menu made once is reused";
  EXPECT_EQ(menu->isShown, true);

  // Closing by the button differs from choosing a row: the screen lets go of the menu at once,
  // while the views still fade out. The local `menu` keeps the object alive to check that its
  // wrapper is finally taken off.
  button->sendAction();
  EXPECT_FALSE(screen_->playlistMenu);
  finishAnimations();
  EXPECT_FALSE(menu->menuWrapper->superview()) << "a dropped menu leaves nothing over the screen";

  // A rotation drops a shown menu.
  button->sendAction();
  finishAnimations();
  ASSERT_TRUE(screen_->playlistMenu);
  ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeLeft);
  settle();
  EXPECT_FALSE(screen_->playlistMenu);
}

TEST_F(PreviewTest, OnATabletAListOpensAsTheDetailAndReplacesTheOlderScreen) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  window_ = ui::Window::make({{0, 0}, {1024, 768}});
  auto opener = std::make_shared<ui::ViewController>();
  auto split = std::make_shared<ui::SplitViewController>();
  split->setViewControllers(
      {std::make_shared<ui::NavigationController>(opener), std::make_shared<ui::ViewController>()});
  split->setPreferredDisplayMode(ui::SplitDisplayMode::allVisible);
  ui::setRootViewController(window_, split);
  window_->makeKeyAndVisible();
  settle();

  auto list = nodes({T::videoItem, T::imageItem});
  auto first = PreviewViewController::openFromList(*opener, list, list[1], true);
  finishAnimations();
  ASSERT_TRUE(first);
  // The last controller of the split view is the detail column, where the opener puts the screen
  // inside a navigation controller of its own.
  auto shown = std::dynamic_pointer_cast<ui::NavigationController>(split->viewControllers().back());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->topViewController(), first);
  EXPECT_EQ(first->startIndex, 1);
  EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryHidden) << "the list column collapses";
  EXPECT_FALSE(first->navigationItem()->leftBarButtonItem()) << "no back button in the detail column";

  // Shows the list column again and sets the idle timer flag, so that the second opening has both
  // to undo: the flag at once, as the older screen is torn down, and the column after a delay.
  split->setPreferredDisplayMode(ui::SplitDisplayMode::allVisible);
  ui::Application::shared().setIdleTimerDisabled(true);
  auto second = PreviewViewController::openFromList(*opener, list, nullptr, true);
  EXPECT_FALSE(first->pageViewController) << "the older screen is torn down";
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  // Halfway through the delay the column must still be there. finishAnimations() then carries the
  // clock past the rest of it.
  dispatch::main().advance(PreviewViewController::collapseDelaySeconds / 2);
  EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::allVisible);
  finishAnimations();
  EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryHidden);
  shown = std::dynamic_pointer_cast<ui::NavigationController>(split->viewControllers().back());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->topViewController(), second);
}

// On a tablet the list column that the user brought over the screen is the user's. It stays while
// the page hides or shows its bars by itself (the pointer rested, or moved) and through the page's
// own changes: a next song (each song's page refreshes its controls and leaves full screen), an
// item's end, the next item after the bars hid at rest. The user's own full screen (a click on the
// picture) hides it.
TEST_F(PreviewTest, OnATabletTheColumnStaysThroughThePagesOwnChanges) {
  auto list = nodes({T::audioItem, T::audioItem, T::audioItem, T::videoItem, T::imageItem});
  auto [split, screen] = openOnATablet(list, 0);
  ASSERT_TRUE(screen);
  ASSERT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryHidden);

  // The column slid away when the screen opened. This is the user's button bringing it back, the
  // state that the cases below must leave alone.
  split->displayModeButtonItem()->sendAction();
  finishAnimations();
  ASSERT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryOverlay);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool fullScreenAfter;
  };
  // The cases run in order on one screen, and each begins where the one before it ended. The first
  // hides the bars and the second shows them again; the seventh does both in one step, since the
  // new song's page leaves the full screen entered at rest.
  const std::vector<Case> cases{
      {"the bars hide at rest", [&] { screen->setFullScreenAtRest(true); }, true},
      {"the bars show again", [&] { screen->setFullScreenAtRest(false); }, false},
      {"the next song", [&] { screen->showPage(1); }, false},
      {"the song ends and the next follows", [&] { screen->playbackDidFinish(); }, false},
      {"the page leaves full screen", [&] { screen->setFullScreen(false); }, false},
      {"the bars hid at rest, then another song",
       [&] {
         screen->setFullScreenAtRest(true);
         screen->showPage(1);
       },
       false},
      {"the next item, a video", [&] { screen->showPage(3); }, false},
      {"the next item, a photo", [&] { screen->showPage(4); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // Ten seconds give delayed actions of the page and the screen time to run, so a column that
    // went late would be noticed too.
    dispatch::main().advance(10);
    finishAnimations();
    EXPECT_EQ(screen->isFullScreen(), c.fullScreenAfter);
    EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryOverlay) << "the column went by itself";
  }
  // setFullScreen() is the user's own choice, unlike setFullScreenAtRest() used in the cases. The
  // bars hide in either case, but this call alone takes the column away.
  screen->setFullScreen(true);
  finishAnimations();
  EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryHidden) << "the user's own full screen hides it";
}

// On a tablet the pages lie between the navigation bar and the toolbar, and a page that shows the
// control bar (a video, a song) ends above its row, so that the bars never cover a tall picture's
// top or bottom; a photo's page, which never shows it, takes that row too and lies centred between
// the bars. Full screen keeps that room (no refit on a click). What shows around and behind the
// photo is one colour: the screen's light one with the bars, black in full screen, alike where the
// bars were, beside the photo and under it.
TEST_F(PreviewTest, OnATabletThePicturesLieBetweenTheBars) {
  auto list = nodes({T::videoItem, T::imageItem, T::audioItem});
  auto [split, screen] = openOnATablet(list, 1);
  ASSERT_TRUE(screen);
  const auto inWindow = [](const ui::ViewPtr& view) { return view->convertRect(view->bounds(), nullptr); };
  const auto pages = screen->pageViewController->view();
  const auto navigation = screen->navigationController();
  ASSERT_TRUE(navigation);
  const auto light = graphics::namedColor("Background").value_or(graphics::Color{1, 1, 1, 1});
  struct Case {
    int index;
    bool fullScreen;
  };
  // The order matters: the photo goes into full screen and back out, and is reached again from a
  // song straight into full screen. Its room must come out the same along each of these ways.
  for (const auto& c : {Case{1, false}, Case{1, true}, Case{1, false}, Case{0, false}, Case{0, true}, Case{2, false},
                        Case{1, true}}) {
    const bool photo = c.index == 1;
    SCOPED_TRACE(std::string(photo ? "photo" : c.index == 0 ? "video" : "song") +
                 (c.fullScreen ? ", full screen" : ", bars shown"));
    // The page is changed just when the index differs, because showPage() makes a fresh page even
    // for the index already shown, and the full-screen cases are meant to keep the page they have.
    if (screen->currentIndex() != c.index) {
      screen->showPage(c.index);
      finishAnimations();
    }
    screen->setFullScreen(c.fullScreen);
    finishAnimations();
    const auto page = inWindow(pages);
    const auto bar = inWindow(navigation->navigationBar());
    const auto tools = inWindow(navigation->toolbar());
    const auto row = inWindow(screen->progressView);
    // The bars keep their frames when they fade, so the same edges are the measure with and
    // without full screen. A photo reaches down to the toolbar's top; a video or a song ends at
    // the top of the control bar's row above it.
    const double top = bar.origin.y + bar.size.height;
    const double bottom = photo ? tools.origin.y : row.origin.y;
    EXPECT_GT(page.size.height, 0);
    EXPECT_EQ(page.size.width, 1024);
    EXPECT_NEAR(page.origin.y, top, 1e-9) << "the page does not start under the navigation bar";
    EXPECT_NEAR(page.origin.y + page.size.height, bottom, 1e-9)
        << (photo ? "the photo's page does not reach the toolbar" : "the page does not end above the control bar");
    if (!photo) continue;
    const auto colour = c.fullScreen ? graphics::Color{0, 0, 0, 1} : light;
    const double middle = page.origin.y + page.size.height / 2;
    // Both points lie 4 units in from an edge of the 1024 wide window, at half the page's height,
    // where the background beside the photo shows.
    std::vector<std::pair<const char*, graphics::Point>> places{{"left of the photo", {4, middle}},
                                                                {"right of the photo", {1020, middle}}};
    if (c.fullScreen) {
      // With the bars shown, the bars themselves show there.
      places.insert(places.end(), {{"where the navigation bar was", {512, bar.origin.y + 4}},
                                   {"where the toolbar was", {512, tools.origin.y + 4}}});
    }
    for (const auto& [where, point] : places) EXPECT_EQ(backgroundAt(window_, point), std::optional(colour)) << where;
  }
}

TEST_F(PreviewTest, CoveringWithKeepRenderNeitherStopsNorRestartsThePage) {
  open({T::videoItem});
  auto& settings = *SettingsManager::shared().currentSettings;
  settings.resolution = TVResolution::HD;
  screen_->settingsButton->sendAction();
  // The resolution in force is stored as lastResolution when the settings open, so a later change
  // can be compared with it.
  EXPECT_EQ(settings.lastResolution, TVResolution::HD) << "the settings in force are remembered";
  finishAnimations();
  auto shown = std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
  ASSERT_TRUE(shown && std::dynamic_pointer_cast<SettingsViewController>(shown->topViewController()))
      << "the settings screen opens over the preview";
  EXPECT_EQ(shown->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  std::static_pointer_cast<SettingsViewController>(shown->topViewController())->onDone();
  finishAnimations();
  EXPECT_FALSE(screen_->presentedViewController());

  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    calls().clear();
    // The flag holds for one cover. It is cleared when the screen is back, as checked at the end
    // of the loop. Without it a full-screen cover stops the page and its dismissal activates it
    // again; with it the page hears of neither.
    screen_->isKeepRender = keep;
    auto cover = std::make_shared<ui::ViewController>();
    cover->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    screen_->present(cover, false);
    settle();
    cover->dismiss(false);
    settle();
    EXPECT_EQ(calls(),
              keep ? std::vector<std::string>{} : (std::vector<std::string>{"0 deactivate stop", "0 activate"}));
    EXPECT_FALSE(screen_->isKeepRender);
  }
}

// The settings button: a picture or video in list play is paused (a song plays on), and the
// settings screen covers the screen without the page being deactivated or activated again; when
// it closes the page is told to apply the settings.
TEST_F(PreviewTest, SettingsCoverThePageWithoutStoppingItAndPauseListPlayOfPictures) {
  struct Case {
    const char* name;
    T type;
    bool listPlaying;
    std::vector<std::string> expected;  // what the page is told from the settings button to the settings' end
    bool listPlayingAfter;              // a song plays on under the settings, and the button says so
  };
  // For a video or photo in list play the pause comes before the settings are applied, and list
  // play is off afterwards. A song gets no pause and list play goes on. No case expects
  // "deactivate" or "activate", so playback is not torn down by the cover.
  const Case cases[] = {
      {"video in list play", T::videoItem, true, {"0 pause", "0 settings"}, false},
      {"photo in list play", T::imageItem, true, {"0 pause", "0 settings"}, false},
      {"song in list play", T::audioItem, true, {"0 settings"}, true},
      {"video without list play", T::videoItem, false, {"0 settings"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open({c.type}, 0, c.listPlaying);
    ASSERT_EQ(screen_->isListPlaying(), c.listPlaying);
    // Drops the "0 activate" of the opening, so that the comparison covers the time from the
    // button press to the end of the settings.
    calls().clear();
    screen_->settingsButton->sendAction();
    EXPECT_TRUE(screen_->isKeepRender);
    finishAnimations();
    auto shown = std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
    ASSERT_TRUE(shown && std::dynamic_pointer_cast<SettingsViewController>(shown->topViewController()));
    std::static_pointer_cast<SettingsViewController>(shown->topViewController())->onDone();
    finishAnimations();
    EXPECT_FALSE(screen_->presentedViewController());
    EXPECT_EQ(calls(), c.expected);
    ASSERT_EQ(visible()->applied.size(), 1u);
    EXPECT_FALSE(visible()->applied[0]) << "the current settings, not a one-off choice";
    EXPECT_EQ(screen_->isListPlaying(), c.listPlayingAfter);
    EXPECT_TRUE(shows(screen_->playOrPauseButton, c.listPlayingAfter ? "TabBar_Pause" : "TabBar_Play"));
    EXPECT_FALSE(screen_->isKeepRender) << "back on screen, a later cover deactivates again";
    root_->dismiss(false);
    settle();
  }
}

TEST_F(PreviewTest, APhoneScreenOpenedOnASongStaysPortrait) {
  open({T::audioItem, T::videoItem});
  // The next item is a video, yet the screen stays portrait: the item it was opened on decides,
  // not the one shown now. The second half opens the same two kinds in the other order, and the
  // screen then allows all orientations.
  screen_->showPage(1);
  finishAnimations();
  EXPECT_EQ(screen_->supportedInterfaceOrientations(), ui::InterfaceOrientationMask::portrait);
  EXPECT_FALSE(screen_->shouldAutorotate());
  root_->dismiss(false);
  settle();
  open({T::videoItem, T::audioItem});
  EXPECT_EQ(screen_->supportedInterfaceOrientations(), ui::InterfaceOrientationMask::all);
}

}  // namespace
