/*
 * Drives the server list in a phone-sized window over fake devices and checks what its rows show,
 * when they change and what a tap opens. Devices live in the shared DataModel; the list reads them
 * on opening and again at each device notice while it is visible, so the helpers change the
 * registry first and post afterwards. Main-queue time is moved by hand, so a helper that starts a
 * transition must also advance and settle before its result is read. The icon test alone uses a
 * real local web server and waits for its answer.
 */
#include "app/browse/DLNAViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/ImageLoading.h"
#include "app/playback/ItemlistViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "platform/webimage/ImageCache.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

using fakes::FakeRenderer;
using fakes::FakeSource;

constexpr graphics::Size kPhone{375, 667};

// A media server whose description names an icon.
class IconSource : public FakeSource {
 public:
  std::optional<std::string> icon() const override { return iconUrl; }
  std::optional<std::string> iconUrl;
};

// The display name is built from the id ("nas" gives "Server nas"), which is the text that rows()
// is compared with. Without a model the device is made with none, a case the list has to accept
// too.
std::shared_ptr<FakeSource> server(const std::string& id, std::optional<std::string> model = std::nullopt) {
  auto made = fakes::device<FakeSource>(id, std::move(model));
  made->displayName = "Server " + id;
  return made;
}

class ServerListTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The model is shared by the whole process, so it is reset on both sides of a test; a device
    // left over would appear as an extra row.
    DataModel::resetShared();
    registerMainStoryboard();
  }

  void TearDown() override {
    // The window lets go of the list before the fixture's own pointer does, and both go before the
    // storyboard and the model they were built from are reset.
    host_.close();
    list_.reset();
    ui::Storyboard::removeAllForTesting();
    DataModel::resetShared();
    AppTest::TearDown();
  }

  // The list as the home screen opens it on a phone: from the storyboard, pushed.
  void open() {
    list_ = ui::Storyboard::named("Main")->instantiateViewController<DLNAViewController>(
        DLNAViewController::sceneIdentifier);
    ASSERT_TRUE(list_);
    host_.show(list_, kPhone);
  }

  void settle() { host_.settle(); }

  // Discovery changes the registry and tells the screens.
  void add(const BADevicePtr& device) {
    // The registry is changed before the notice goes out because the list rereads it on the
    // notice; posted first, the notice would make it read the old devices.
    DataModel::shared().devices.push_back(device);
    foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, device);
    settle();
  }
  void remove(const BADevicePtr& device) {
    // Erases by pointer, so the test must pass the same object it added; another device with an
    // equal id would stay.
    std::erase(DataModel::shared().devices, device);
    foundation::NotificationCenter::defaultCenter().post(kDeviceRemovedNotification, device);
    settle();
  }

  std::vector<std::string> rows() {
    std::vector<std::string> names;
    auto table = list_->tableView();
    for (int row = 0; row < table->numberOfRows(0); ++row) {
      auto cell = table->cellForRow({0, row});
      // A row without a cell gives a placeholder text, so a comparison fails with readable output
      // and the later rows keep their positions.
      names.push_back(cell ? cell->textLabel()->text() : "(no cell)");
    }
    return names;
  }

  void tapRow(int row) {
    auto cell = list_->tableView()->cellForRow({0, row});
    // A failed assertion leaves only this helper, not the test that called it, which is why the
    // tests check topList() after a tap.
    ASSERT_TRUE(cell) << "no cell for row " << row;
    host_.tap(cell);
    // Runs the push transition to its end, so that the navigation controller's top screen is the
    // new one when the caller asks for it.
    dispatch::main().advance(ui::ViewController::transitionDuration);
    settle();
  }

  // Null when the top screen is of another type, for instance when the tap opened nothing and the
  // server list is still on top.
  std::shared_ptr<ItemlistViewController> topList() {
    return std::dynamic_pointer_cast<ItemlistViewController>(host_.navigation->topViewController());
  }

  std::shared_ptr<DLNAViewController> list_;
  testsupport::ScreenHost host_;
};

TEST_F(ServerListTest, ListsMediaServersButNotTheHearthboxOrRenderers) {
  auto& devices = DataModel::shared().devices;
  devices.push_back(server("nas", "ReadyMedia"));
  devices.push_back(server("hbx", "Kelo Hearthbox"));
  devices.push_back(fakes::device<FakeRenderer>("tv"));
  devices.push_back(server("bare"));
  // Differs from the hidden model only in case and is still listed: the match on the model name is
  // case-sensitive.
  devices.push_back(server("lowercase", "kelo hearthbox"));
  open();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Server nas", "Server bare", "Server lowercase"}));
  auto cell = list_->tableView()->cellForRow({0, 0});
  EXPECT_TRUE(cell->imageView()->image().has_value()) << "a server without an icon shows the default one";
}

// The list follows "deviceAdded" and "deviceRemoved" while it is visible; changes made while it
// is covered show at the next notice after it is back.
TEST_F(ServerListTest, FollowsDeviceNoticesOnlyWhileVisible) {
  auto nas = server("nas");
  DataModel::shared().devices.push_back(nas);
  open();
  ASSERT_EQ(rows(), std::vector<std::string>{"Server nas"});

  auto renderer = fakes::device<FakeRenderer>("tv");
  // The renderer's notice is posted like a server's, so this checks that the list filters on
  // reading and does not simply append the device it is told about.
  add(renderer);
  EXPECT_EQ(rows(), std::vector<std::string>{"Server nas"}) << "a renderer adds no row";
  auto pc = server("pc");
  add(pc);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Server nas", "Server pc"}));
  remove(nas);
  EXPECT_EQ(rows(), std::vector<std::string>{"Server pc"});

  // Covered by an item list: the list keeps what it showed.
  tapRow(0);
  ASSERT_TRUE(topList());
  add(server("late"));
  // Looks at the list's own data: the registry holds "pc" and "late" by now, but the covered list
  // has not read it.
  EXPECT_EQ(list_->servers.size(), 1u);
  host_.navigation->pop(false);
  settle();
  EXPECT_EQ(list_->servers.size(), 1u) << "nothing is read on return";
  // The renderer gets no row itself, yet its notice makes the list reread the registry, and that
  // brings in "late", added while the list was covered.
  add(fakes::device<FakeRenderer>("tv2"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Server pc", "Server late"}));
}

// Each opening makes a new node over the server's root, so the item list loads it anew; the item
// list opens further lists for containers on the child's node.
TEST_F(ServerListTest, OpensAServerOnAFreshNodeEachTime) {
  auto nas = server("nas");
  // The fake owns the answerer: a plain pointer back, so that the two do not keep each other.
  nas->answerAtOnce = [nas = nas.get()](const FakeSource::Request& request) {
    // The newest request is the last one, hence size() - 1. The root answers with a container
    // first and an item second; another container answers with three items. The container being
    // first is what the row and child index 0 below rely on.
    nas->answer(nas->requests.size() - 1, request.firstIndex,
                request.container == nas->root
                    ? std::vector<BAMediaItemPtr>{fakes::container("movies"), fakes::item("clip")}
                    : fakes::items(3, "m"));
  };
  DataModel::shared().devices.push_back(nas);
  open();

  std::vector<MediaNodePtr> nodes;
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening + 1));
    tapRow(0);
    auto items = topList();
    ASSERT_TRUE(items);
    ASSERT_TRUE(items->node);
    EXPECT_EQ(items->node->item, nas->root);
    EXPECT_EQ(items->node->browsing, nas);
    EXPECT_NE(items->node, DataModel::shared().mediaCaches["nas"]);
    // Both nodes are kept until after the loop, where they are compared with each other; inside
    // the loop each is only compared with the cached one.
    nodes.push_back(items->node);
    host_.navigation->pop(false);
    settle();
    EXPECT_FALSE(list_->tableView()->indexPathForSelectedRow()) << "the row is not left chosen";
  }
  EXPECT_NE(nodes[0], nodes[1]);

  // The second list is still in memory; show it again and open its container row.
  tapRow(0);
  auto items = topList();
  ASSERT_TRUE(items);
  // Finds the item list's refresh header among the table's subviews. With none it returns an empty
  // pointer, which the call below would then dereference.
  auto header = [&] {
    for (const auto& subview : items->tableView()->subviews()) {
      if (auto found = std::dynamic_pointer_cast<ui::RefreshHeaderView>(subview)) return found;
    }
    return std::shared_ptr<ui::RefreshHeaderView>();
  }();
  header->draw(header->bounds());
  settle();
  // Two rows are the root's answer, "movies" and "clip", so the row count also shows that the node
  // was loaded.
  ASSERT_EQ(items->tableView()->numberOfRows(0), 2);
  auto cell = items->tableView()->cellForRow({0, 0});
  const auto bounds = cell->bounds();
  // Touches the middle of the cell, half its width and half its height, through the touch source
  // directly instead of the host's tap helper.
  host_.touches->tap(cell->convertPoint({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
  settle();
  dispatch::main().advance(ui::ViewController::transitionDuration);
  settle();
  auto further = topList();
  ASSERT_TRUE(further);
  // Without this the next check could look at the same list again, when the tap pushed nothing.
  ASSERT_NE(further, items);
  EXPECT_EQ(further->node, items->node->children[0]);
}

// Only web addresses are fetched, with a browser's User-Agent; any other row shows the default icon.
TEST_F(ServerListTest, RowsShowServerIconsFetchedOverTheWeb) {
  // The image cache is shared as well; a picture kept from earlier could fill a row without any
  // request, and the count at the end would be wrong.
  webimage::ImageCache::shared().clearMemory();
  testsupport::HttpFixtureServer web;
  // The unusual 5×3 size serves as a mark: a row whose image has it shows this picture, and a row
  // with another size shows the default icon.
  const auto png = graphics::Image::solid({5, 3}, {0, 0, 1, 1}, true).pngData().value();
  testsupport::FixtureResponse answer;
  answer.headers = {{"Content-Type", "image/png"}};
  answer.body.assign(png.begin(), png.end());
  web.route("GET", "/icon.png", answer);
  // The same picture really exists on disk, so the file address would yield it if the list tried
  // to load it.
  testsupport::writeFile(root_ / "icon.png", answer.body);
  struct Case {
    const char* name;
    std::optional<std::string> icon;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"http", web.url("/icon.png"), true},
      {"a file", "file://" + (root_ / "icon.png").string(), false},
      // Already in the cache, so the address alone keeps the picture out.
      {"a web address without a host", "http:///icon.png", false},
      {"not a URL", "::", false},
      {"none", std::nullopt, false},
  };
  webimage::ImageCache::shared().store(graphics::Image::solid({5, 3}, {0, 0, 1, 1}, true), "http:///icon.png", false);
  for (const auto& c : cases) {
    auto source = std::make_shared<IconSource>();
    source->deviceId = c.name;
    source->iconUrl = c.icon;
    DataModel::shared().devices.push_back(source);
  }
  open();
  // Only the first row is expected to get a picture from the web, so its image is the one thing
  // worth waiting for.
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] {
        auto image = list_->tableView()->cellForRow({0, 0})->imageView()->image();
        return image && image->pixelSize() == graphics::Size{5, 3};
      },
      peerlimits::seconds(peerlimits::kAnswer)));
  // Indexing is allowed here because the picture in row 0 can only have come from an answered
  // request.
  EXPECT_EQ(web.requests()[0].header("User-Agent"), kBrowserUserAgent);
  for (size_t row = 0; row < cases.size(); ++row) {
    SCOPED_TRACE(cases[row].name);
    auto image = list_->tableView()->cellForRow({0, static_cast<int>(row)})->imageView()->image();
    ASSERT_TRUE(image);
    // Compares a truth value with the case's flag, so it fails both when a picture is missing and
    // when one appears that must not.
    EXPECT_EQ(image->pixelSize() == (graphics::Size{5, 3}), cases[row].fetched);
  }
  // Five rows, one request: the refused addresses never reached the server, nor was the good one
  // asked for twice.
  EXPECT_EQ(web.requestCount(), 1u);
}

TEST_F(ServerListTest, PullShowsTheHeaderForThreeSecondsAndFetchesNothing) {
  auto nas = server("nas");
  DataModel::shared().devices.push_back(nas);
  open();
  std::shared_ptr<ui::RefreshHeaderView> header;
  for (const auto& subview : list_->tableView()->subviews()) {
    if (auto found = std::dynamic_pointer_cast<ui::RefreshHeaderView>(subview)) header = found;
  }
  ASSERT_TRUE(header);
  // Starts the refresh by code instead of dragging the table; the header is then drawn by hand and
  // the queue settled before its state is read.
  header->beginRefreshing();
  header->draw(header->bounds());
  settle();
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  // Stops a tenth of a second short of the limit, then crosses it with the next advance: at 2.9 of
  // 3 seconds the header must still refresh, at 3 it must be back to normal.
  dispatch::main().advance(DLNAViewController::refreshHeaderSeconds - 0.1);
  EXPECT_EQ(header->state(), ui::RefreshState::refreshing);
  dispatch::main().advance(0.1);
  settle();
  EXPECT_EQ(header->state(), ui::RefreshState::normal);
  // The server fake records browse requests; none means that pulling asked nothing of the server.
  EXPECT_TRUE(nas->requests.empty());
}

}  // namespace
