/*
 * Drives the list screen through a real window and table, against a fake server and a dispatch
 * queue that the test runs by hand. Each test installs the source's answers with serve(), or
 * leaves requests pending, and then calls show(), which builds the screen and sets off the first
 * load. After that, work moves only when settle() or a clock advance runs the main queue, so
 * expectations come after one of these. Paging, retry after a failure and the choice of rows that
 * open the player are checked from the source's recorded requests and the resulting table, header,
 * footer and presented controller.
 */
#include "app/playback/ItemlistViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/MediaNode.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshFooterView.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr graphics::Size kPhone{375, 667};

// An address on this machine where nothing answers: the player may try it and fail at once.
std::string nowhere(const std::string& scheme) {
  return scheme + "://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort());
}

// An item of a server that answers its preview URL at once with the address it was given.
class AddressedItem : public fakes::FakeItem {
 public:
  AddressedItem(std::string id, BAItemType type, std::optional<std::string> address)
      : fakes::FakeItem(id, "title " + id, type), address_(std::move(address)) {}

  // Calls done before returning, so the answer reaches the list inside the tap itself. An item
  // without an address answers with no URL and no error object.
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion done) override {
    ++urlRequests;
    lastOption = option;
    done(address_ ? foundation::Url::parse(*address_) : std::nullopt, nullptr);
  }

  int urlRequests = 0;
  PreviewOptionPtr lastOption;

 private:
  std::optional<std::string> address_;
};

class ItemlistTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    fakes::thumbnailLog().clear();
    source_ = fakes::device<fakes::FakeSource>("server");
  }

  // Goes from the outside in: the dispatcher was built on the window, and the window shows the
  // list. All three go before the base fixture is torn down.
  void TearDown() override {
    touches_.reset();
    window_.reset();
    list_.reset();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // The list of the source's root on screen; its first load starts when its header is first drawn.
  void show() {
    list_ = ItemlistViewController::make();
    list_->node = MediaNode::make(source_->root, source_);
    window_ = ui::Window::make({{0, 0}, kPhone});
    auto navigation = std::make_shared<ui::NavigationController>(list_);
    navigation->navigationBar()->setTranslucent(false);  // as the app's bar
    ui::setRootViewController(window_, navigation);
    window_->makeKeyAndVisible();
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
    header()->draw(header()->bounds());
    settle();
  }

  // Serves `children` page by page at once, as a server that holds them.
  void serve(std::vector<BAMediaItemPtr> children) {
    // The answer goes to whatever source_ holds when the request arrives, and to the newest entry
    // of its request log, so the request must already be recorded when this runs. Both ends are
    // clamped to the list: with 120 children, a request for 50 from index 100 gives 100 to 120,
    // the last 20, and a start past the end gives an empty page instead of an invalid iterator
    // range.
    source_->answerAtOnce = [this, children](const fakes::FakeSource::Request& request) {
      const auto first = std::min<size_t>(static_cast<size_t>(request.firstIndex), children.size());
      const auto last = std::min(children.size(), first + static_cast<size_t>(request.maxResults));
      source_->answer(source_->requests.size() - 1, request.firstIndex,
                      std::vector<BAMediaItemPtr>(children.begin() + first, children.begin() + last));
    };
  }

  // Queued work runs first, because it may change the rows that the layout then places. Needs the
  // window, so it can be called only once show() has made one.
  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // Finds the header or footer by its type among the table's direct subviews. Gives null when
  // there is none, which the callers here do not check for.
  template <typename Strip>
  std::shared_ptr<Strip> strip() {
    for (const auto& subview : list_->tableView()->subviews()) {
      if (auto found = std::dynamic_pointer_cast<Strip>(subview)) return found;
    }
    return nullptr;
  }
  std::shared_ptr<ui::RefreshHeaderView> header() { return strip<ui::RefreshHeaderView>(); }
  std::shared_ptr<ui::RefreshFooterView> footer() { return strip<ui::RefreshFooterView>(); }

  // The user pulls up past the end of the list.
  void pullFooter() {
    auto strip = footer();
    strip->beginRefreshing();
    strip->draw(strip->bounds());
    settle();
  }

  int rows() { return list_->tableView()->numberOfRows(0); }

  void tapRow(int row) {
    auto table = list_->tableView();
    // The row is brought into view first, since a row off screen may have no cell to tap.
    table->scrollToRow({0, row}, ui::TableViewScrollPosition::middle, false);
    settle();
    auto cell = table->cellForRow({0, row});
    // A fatal assertion in a helper leaves only the helper: the calling test runs on after a
    // missing cell.
    ASSERT_TRUE(cell) << "no cell for row " << row;
    const auto bounds = cell->bounds();
    touches_->tap(cell->convertPoint({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
    settle();
  }

  std::string log() const {
    advancedLogger.shutdown();
    std::ifstream file(advancedLogger.logFilePath());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::shared_ptr<fakes::FakeSource> source_;
  std::shared_ptr<ItemlistViewController> list_;
  ui::WindowPtr window_;
  std::unique_ptr<ui::EventDispatcher> touches_;
};

TEST_F(ItemlistTest, LoadsPagesOfFiftyWhileTheFooterOffersMore) {
  serve(fakes::items(120));
  show();
  struct Step {
    int rows;
    int firstIndex;
    bool footerHidden;
  };
  // 120 children make two full pages and one of 20. The short third page tells the list that
  // nothing follows, so the footer hides there.
  const Step steps[] = {{50, 0, false}, {100, 50, false}, {120, 100, true}};
  for (size_t step = 0; step < std::size(steps); ++step) {
    SCOPED_TRACE("page " + std::to_string(step + 1));
    // show() has already loaded the first page, so only the later steps pull.
    if (step > 0) pullFooter();
    ASSERT_EQ(source_->requests.size(), step + 1);
    EXPECT_EQ(source_->requests.back().firstIndex, steps[step].firstIndex);
    EXPECT_EQ(source_->requests.back().maxResults, MediaNode::kPageSize);
    EXPECT_EQ(rows(), steps[step].rows);
    EXPECT_EQ(footer()->isHidden(), steps[step].footerHidden);
    EXPECT_EQ(header()->state(), ui::RefreshState::normal);
    EXPECT_EQ(footer()->state(), ui::RefreshState::normal);
  }
  // The rows show their children's titles and ask for thumbnails.
  auto cell = list_->tableView()->cellForRow({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel()->text(), "title i0");
  const auto& thumbnails = fakes::thumbnailLog();
  // The row's newest request: reloads asked again, and the earlier answers no longer count.
  auto asked =
      std::find_if(thumbnails.rbegin(), thumbnails.rend(), [](const auto& call) { return call.itemId == "i0"; });
  ASSERT_NE(asked, thumbnails.rend());
  EXPECT_EQ(asked->size, (graphics::Size{160, 160}));
  asked->completion(graphics::Image::solid({3, 3}, {0, 0, 1, 1}, true));
  ASSERT_TRUE(cell->imageView()->image());
  EXPECT_EQ(cell->imageView()->image()->pixelSize(), (graphics::Size{3, 3})) << "the answer lands in the row";

  // Pulling down a loaded list reports at once with what the node holds.
  auto strip = header();
  strip->beginRefreshing();
  strip->draw(strip->bounds());
  settle();
  EXPECT_EQ(source_->requests.size(), 3u) << "a loaded node does not ask its source again";
  EXPECT_EQ(rows(), 120);
  EXPECT_EQ(header()->state(), ui::RefreshState::normal);
}

TEST_F(ItemlistTest, FooterHiddenUnlessTheChildrenFillWholePages) {
  struct Case {
    size_t children;
    bool footerHidden;
  };
  // An empty list hides the footer although 0 is a multiple of the page size. 49 is a short page
  // and so the last one. 50 fills a page, which cannot show whether more follow, so the footer
  // stays even though the server has nothing left.
  for (const auto& c : {Case{0, true}, Case{49, true}, Case{50, false}}) {
    SCOPED_TRACE(std::to_string(c.children) + " children");
    // The new source must be in place before serve(), which installs its answer on the current
    // source_; it also starts each case with an empty request log.
    source_ = fakes::device<fakes::FakeSource>("server");
    serve(fakes::items(c.children));
    show();
    EXPECT_EQ(rows(), static_cast<int>(c.children));
    EXPECT_EQ(footer()->isHidden(), c.footerHidden);
  }
}

TEST_F(ItemlistTest, FailedLoadEndsTheHeaderAndKeepsTheRows) {
  // Nothing is served here, so the request stays open until the test fails it.
  show();
  ASSERT_EQ(source_->requests.size(), 1u);
  source_->failLast();
  // The retry waits on the queue's clock; without this advance the second request would not be
  // made.
  dispatch::main().advance(MediaNode::kRetryDelaySeconds);
  settle();
  ASSERT_EQ(source_->requests.size(), 2u) << "the node retries once";
  source_->failLast();
  settle();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(header()->state(), ui::RefreshState::normal);
  EXPECT_TRUE(footer()->isHidden());
}

// Only a video or a song plays, and only from a web address; the player gets the item's URL for
// the default option.
TEST_F(ItemlistTest, TappingARowPlaysOnlyVideosAndSongsFromWebAddresses) {
  struct Case {
    const char* name;
    BAItemType type;
    std::optional<std::string> address;
    bool plays;
  };
  // Each refused row has one reason: the photo and the plain item have web addresses but the wrong
  // type, while the refused videos and songs have the right type but no web address. The
  // upper-case scheme checks that case does not matter.
  const std::vector<Case> cases = {
      {"video over http", BAItemType::videoItem, nowhere("http") + "/MediaItems/1.mp4", true},
      {"song over https", BAItemType::audioItem, nowhere("HTTPS") + "/song.mp3", true},
      {"photo", BAItemType::imageItem, "http://198.18.0.2:8200/MediaItems/2.jpg", false},
      {"plain item", BAItemType::item, "http://198.18.0.2:8200/MediaItems/3.txt", false},
      {"video from a file", BAItemType::videoItem, "file:///etc/passwd", false},
      {"song over rtsp", BAItemType::audioItem, "rtsp://198.18.0.2/song", false},
      {"video without an address", BAItemType::videoItem, std::nullopt, false},
  };
  std::vector<BAMediaItemPtr> children;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Children keep the order of the cases, so index i is the case, the child and the table row
    // alike.
    children.push_back(std::make_shared<AddressedItem>("c" + std::to_string(i), cases[i].type, cases[i].address));
  }
  serve(children);
  show();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto item = std::static_pointer_cast<AddressedItem>(children[i]);
    tapRow(static_cast<int>(i));
    // Lets the presentation's transition run out before the presented controller is examined.
    dispatch::main().advance(ui::ViewController::transitionDuration);
    settle();
    // Holds for the rows that do not play as well: the list asks a photo for its URL too.
    EXPECT_EQ(item->urlRequests, 1);
    ASSERT_TRUE(item->lastOption);
    EXPECT_EQ(item->lastOption->startPosition, -1.0) << "a default option";
    auto player = std::dynamic_pointer_cast<media::MoviePlayerViewController>(list_->presentedViewController());
    ASSERT_EQ(player != nullptr, cases[i].plays);
    if (!player) continue;
    // Compared as written, so the upper-case scheme must reach the player unchanged.
    EXPECT_EQ(player->contentUrl(), *cases[i].address);
    const auto& controller = player->moviePlayer();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->scalingMode, media::MediaPlayerController::ScalingMode::aspectFit);
    EXPECT_EQ(controller->controlStyle, media::MediaPlayerController::ControlStyle::fullscreen);
    EXPECT_EQ(player->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
    // The player has to be gone before the next tap, or the next row's check would find this one
    // still presented.
    list_->dismiss(false);
    settle();
    controller->shutdown();
    EXPECT_EQ(list_->presentedViewController(), nullptr);
  }
}

}  // namespace
