/*
 * Drives the media-server list, the item lists and the renderer picker against live peers on a
 * test network: minidlna, gmediarender and a fake cast receiver. Each test body serves more than
 * one process. Outside the app namespace it builds the network, starts the peers and launches a
 * copy of itself, passing device ids as app values; inside, it skips that branch and works the
 * screens. There the fixture's window and navigation controller carry the screens, while
 * DataModel, the control point and the storyboard registry are process-wide and are reset around
 * each test. Answers arrive through the main queue, so results are read after a bounded wait that
 * pumps it.
 */
#include "app/browse/DLNAViewController.h"

#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/playback/ItemlistViewController.h"
#include "app/playback/RendererTableViewCell.h"
#include "app/playback/RendererViewController.h"
#include "app/streaming/CastDeviceFinder.h"
#include "app/streaming/UPnPControlPoint.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/peers/PeerCopies.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::PeerNetwork;

constexpr graphics::Size kPhone{375, 667};
constexpr const char* kServerName = "Screens Media";
constexpr const char* kRendererName = "Screens TV";
// Set in the copy of this binary that plays the cast receiver in a peer namespace.
constexpr const char* kReceiverRole = "BMA_SCREENS_RECEIVER";
// The outer run waits for this text and the receiver copy is given the same constant, so both
// sides must keep sharing it.
constexpr const char* kReceiverReady = "screens receiver ready";
// Compared as it stands with the registry id, so it has no "uuid:" prefix, unlike the UPnP ids
// handed over by the outer runs.
constexpr const char* kCastDeviceId = "5c0f1e2d3c4b5a69788796a5b4c3d2e1";
constexpr const char* kCastName = "Screens Cast";
constexpr double kReceiverLifetime = peerlimits::seconds(peerlimits::kTestCopy);
// Used by the outer run to place the copy and by the copy itself, so the two must agree.
constexpr int kReceiverPeer = 1;
// Discovery's start delay, the peers' answer delays and their description fetches.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// A browse of a small folder from a peer on the same segment.
constexpr double kBrowseLimit = peerlimits::seconds(peerlimits::kAnswer);
// The engine opens the clip over http, probes it and decodes its first picture.
constexpr double kPlayLimit = peerlimits::seconds(peerlimits::kPlaying);
// Both the length of the generated clip and the duration expected from the player.
constexpr double kClipSeconds = 2.0;

// The screens run on the real clock here: peers answer in real time.
class DeviceScreensPeerTest : public testsupport::AppTest {
 protected:
  // In the outer run only the base fixture is set up, so window_ stays null there and the helpers
  // below must not be called. The storyboard has to be registered before a test instantiates a
  // scene from "Main".
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    DataModel::resetShared();
    registerMainStoryboard();
    window_ = ui::Window::make({{0, 0}, kPhone});
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      // The screens are released first, while the control point, the HTTP server and the model
      // behind them are still in place.
      window_.reset();
      navigation_.reset();
      UPnPControlPoint::shared()->stop(true);
      LocalHTTPServer::shared().stopServer();
      ui::Storyboard::removeAllForTesting();
      DataModel::resetShared();
    }
    AppTest::TearDown();
  }

  // Keeps the navigation controller in the fixture because openedList later reads its top screen
  // to notice a push.
  void show(const ui::ViewControllerPtr& root) {
    navigation_ = NavigationController::withRoot(root);
    navigation_->navigationBar()->setTranslucent(false);
    ui::setRootViewController(window_, navigation_);
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }

  // Lays the window out before every check, so a condition that reads rows or cells sees the
  // current layout. The result is false when the limit passes first.
  bool waitFor(const std::function<bool()>& condition, double limit) {
    return dispatch::main().runUntil(
        [&] {
          window_->layoutIfNeeded();
          return condition();
        },
        limit);
  }

  // What a tap on the row does: the table selects it, then tells its delegate.
  static void choose(ui::TableView& table, ui::TableViewDelegate& delegate, int row) {
    table.selectRow(ui::IndexPath{0, row}, false, ui::TableViewScrollPosition::none);
    delegate.didSelectRow(table, {0, row});
  }

  // The item list on top after a row opened it, once its push has finished and its first load
  // has answered.
  std::shared_ptr<ItemlistViewController> openedList(const ui::ViewControllerPtr& below) {
    std::shared_ptr<ItemlistViewController> list;
    EXPECT_TRUE(waitFor(
        [&] {
          list = std::dynamic_pointer_cast<ItemlistViewController>(navigation_->topViewController());
          // A cast alone is not enough: when a folder opens from another item list, the top screen
          // is already an ItemlistViewController until the push happens, so the old list is
          // excluded by pointer.
          return list && list != below && list->isShown();
        },
        5.0));
    // EXPECT_TRUE does not leave the function, so a null list is caught here before it is
    // dereferenced; callers assert on the returned pointer.
    if (!list) return nullptr;
    for (const auto& subview : list->tableView()->subviews()) {
      if (auto header = std::dynamic_pointer_cast<ui::RefreshHeaderView>(subview)) header->draw(header->bounds());
    }
    EXPECT_TRUE(waitFor([&] { return list->node && list->node->isLoaded; }, kBrowseLimit))
        << "no answer from the server";
    return list;
  }

  // The row whose cell shows `title`.
  static std::optional<int> rowTitled(ItemlistViewController& list, const std::string& title) {
    // The index in children doubles as the table row. The node must already be set, which
    // openedList waits for; with duplicate titles the first one wins.
    const auto& children = list.node->children;
    for (size_t row = 0; row < children.size(); ++row) {
      if (children[row]->item->title() == title) return static_cast<int>(row);
    }
    return std::nullopt;
  }

  ui::WindowPtr window_;
  std::shared_ptr<NavigationController> navigation_;
};

// minidlna serves a clip and a song; discovery puts it in the registry, the media-server list
// shows it, and its root, its folder view and the files open in item lists from the server.
TEST_F(DeviceScreensPeerTest, ServerListOpensTheServersItemsAndPlaysOne) {
  if (!PeerNetwork::insideApp()) {
    // Lives until the end of this block, so the peers stay up while the inner copy runs.
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto media = network.workDir() / "media";
    std::filesystem::create_directories(media);
    // Both files exist before minidlna starts, so its first look at the folder can find them.
    ASSERT_FALSE(testsupport::makeVideo(media / "clip.mp4", "64x48", kClipSeconds).empty());
    ASSERT_FALSE(testsupport::makeAudio(media / "song.mp3", 2.0).empty());
    auto server = network.startMediaServer(media, 30, 0, kServerName);
    ASSERT_TRUE(server.ready) << "minidlnad did not start";
    network.runTestInApp({{"serverId", "uuid:" + server.uuid}}, peerlimits::kTestCopy);
    return;
  }

  auto list =
      ui::Storyboard::named("Main")->instantiateViewController<DLNAViewController>(DLNAViewController::sceneIdentifier);
  ASSERT_TRUE(list);
  show(list);
  // Discovery starts after the list is on screen, so the row has to arrive in a list that is
  // already showing.
  UPnPControlPoint::shared()->onActive();
  ASSERT_TRUE(waitFor([&] { return list->tableView()->numberOfRows(0) == 1; }, kFoundLimit))
      << "the server never reached the list";
  EXPECT_EQ(list->servers.front()->id(), PeerNetwork::appValue("serverId"));
  EXPECT_EQ(list->tableView()->cellForRow({0, 0})->textLabel()->text(), kServerName);

  choose(*list->tableView(), *list, 0);
  auto root = openedList(list);
  ASSERT_TRUE(root);
  auto folders = rowTitled(*root, "Browse Folders");
  ASSERT_TRUE(folders) << "minidlna's root has no folder view";
  choose(*root->tableView(), *root, *folders);
  auto files = openedList(root);
  ASSERT_TRUE(files);
  // The pushed list works on the same node the root list holds as its child, not on a second one
  // for the same folder.
  EXPECT_EQ(files->node, root->node->children[static_cast<size_t>(*folders)]);
  // One row each for clip.mp4 and song.mp3; the titles looked up below carry no file extension.
  ASSERT_EQ(files->tableView()->numberOfRows(0), 2);
  auto clip = rowTitled(*files, "clip");
  ASSERT_TRUE(clip);
  ASSERT_TRUE(rowTitled(*files, "song"));
  EXPECT_TRUE(files->tableView()->cellForRow({0, *clip})) << "the rows are on screen";

  // The clip plays on this computer, fetched by the player engine from the server over http.
  choose(*files->tableView(), *files, *clip);
  std::shared_ptr<media::MoviePlayerViewController> player;
  // The player is presented over the item list rather than pushed, so it is looked for on the list
  // and not on the navigation stack.
  ASSERT_TRUE(waitFor(
      [&] {
        player = std::dynamic_pointer_cast<media::MoviePlayerViewController>(files->presentedViewController());
        return player != nullptr;
      },
      5.0));
  // rfind with position 0 can match only at the start, which makes this a prefix test; the port
  // after the colon is left open.
  EXPECT_EQ(player->contentUrl().rfind("http://" + PeerNetwork::peerAddress() + ":", 0), 0u) << player->contentUrl();
  auto controller = player->moviePlayer();
  ASSERT_TRUE(controller);
  // Being prepared does not show that a picture was decoded, so a frame count above zero is
  // required as well.
  EXPECT_TRUE(waitFor([&] { return controller->isPreparedToPlay() && controller->frameCount() > 0; }, kPlayLimit))
      << "prepared " << controller->isPreparedToPlay() << ", frames " << controller->frameCount();
  // With a 2.0 s clip, anything from 1.5 to 2.5 s passes, which leaves room for container and
  // encoder rounding.
  EXPECT_NEAR(controller->duration(), kClipSeconds, 0.5);
  EXPECT_EQ(controller->videoCodecName(), "h264");
  controller->shutdown();
}

// --- The renderer picker ---

// Publishes a cast receiver over multicast DNS from the peer namespace until killed.
void playReceiver() {
  testsupport::FakeCastReceiverOptions options;
  options.deviceId = kCastDeviceId;
  options.friendlyName = kCastName;
  peertest::playCastReceiver(options, kReceiverPeer, kReceiverReady, kReceiverLifetime);
}

// Acts as both the screen that hosts the picker and its delegate. Every call is kept, so a double
// report shows up as a second entry; nullopt stands for this computer.
class Owner : public ui::ViewController, public RendererDelegate {
 public:
  void selectRenderer(const std::optional<std::string>& rendererId) override { choices.push_back(rendererId); }
  std::vector<std::optional<std::string>> choices;
};

// gmediarender and a cast receiver, each found by its own discovery, are listed by the picker
// under their names and chosen by their ids.
TEST_F(DeviceScreensPeerTest, RendererPickerListsAndChoosesRealRenderersById) {
  // Must come before the namespace check: the receiver copy enters this same test and would
  // otherwise go on into one of the branches below.
  if (std::getenv(kReceiverRole)) return playReceiver();
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network(2);
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer(kRendererName, peertest::lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    auto receiver = peertest::startTestCopyInPeer(network, kReceiverRole, "1", kReceiverReady, kReceiverPeer);
    ASSERT_TRUE(receiver) << "the cast receiver did not start";
    network.runTestInApp({{"rendererId", "uuid:" + renderer.uuid}}, peerlimits::kTestCopy);
    return;
  }

  auto finder = std::make_shared<CastDeviceFinder>();
  // The shared instance is set before the next line asks for it.
  cast::Context::setSharedInstance(cast::CastOptions{});
  cast::Context::shared().discoveryManager().addListener(finder);
  UPnPControlPoint::shared()->onActive();
  auto owner = std::make_shared<Owner>();
  show(owner);
  ASSERT_TRUE(waitFor([] { return DataModel::shared().renderers().size() == 2; }, kFoundLimit))
      << DataModel::shared().renderers().size() << " renderers found";

  const std::string rendererId = PeerNetwork::appValue("rendererId");
  std::vector<std::pair<std::string, std::string>> expected;  // id, name in registry order
  for (const auto& renderer : DataModel::shared().renderers()) expected.emplace_back(renderer->id(), renderer->name());
  // The two discoveries run independently, so either order is accepted. Requiring both ids also
  // rules out one renderer being listed twice.
  ASSERT_TRUE((expected[0].first == rendererId && expected[1].first == kCastDeviceId) ||
              (expected[1].first == rendererId && expected[0].first == kCastDeviceId))
      << expected[0].first << ", " << expected[1].first;

  // Row 0 is this computer and rows 1 and 2 are the renderers. Choosing closes the picker, so each
  // pass makes a new one.
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    auto picker = RendererViewController::make();
    picker->delegate = owner;
    picker->showIn(*owner);
    window_->layoutIfNeeded();
    auto table = picker->tableView.lock();
    ASSERT_EQ(table->numberOfRows(0), 3);
    for (int shown = 1; shown < 3; ++shown) {
      auto cell = std::dynamic_pointer_cast<RendererTableViewCell>(table->cellForRow({0, shown}));
      ASSERT_TRUE(cell);
      // Rows are shifted by one against the registry because of this computer's row: row 2 shows
      // expected[1].
      EXPECT_EQ(cell->name.lock()->text(), expected[static_cast<size_t>(shown - 1)].second);
    }
    const auto& targets = picker->targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].rendererId, std::nullopt);
    EXPECT_EQ(targets[0].name, foundation::DeviceInfo::deviceName());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(targets[i + 1].rendererId, expected[i].first);
      EXPECT_EQ(targets[i + 1].name, expected[i].second);
    }
    // Emptied on each pass so that a size of 1 after the tap proves exactly one report for this
    // row.
    owner->choices.clear();
    choose(*table, *picker, row);
    ASSERT_EQ(owner->choices.size(), 1u);
    // Row 0 must report nullopt, row 1 expected[0].first and row 2 expected[1].first.
    EXPECT_EQ(owner->choices[0], row == 0 ? std::nullopt : std::optional(expected[static_cast<size_t>(row - 1)].first));
    EXPECT_TRUE(owner->children().empty()) << "the picker closed";
  }
  // Looks for the cast name as a part of the listed name, whereas the UPnP renderer below must
  // match its name exactly.
  EXPECT_NE(std::find_if(expected.begin(), expected.end(),
                         [](const auto& entry) { return entry.second.find(kCastName) != std::string::npos; }),
            expected.end())
      << "the receiver is listed under its friendly name";
  EXPECT_NE(
      std::find_if(expected.begin(), expected.end(), [](const auto& entry) { return entry.second == kRendererName; }),
      expected.end());
}

}  // namespace
