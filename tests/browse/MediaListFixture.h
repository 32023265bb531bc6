#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/MediaListCellNibs.h"
#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/SelectableViewController.h"
#include "app/browse/TableViewController.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/DisplayModeManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace browsetest {

using Type = MediaItemsRootSourceType;
inline constexpr graphics::Size kPhone{375, 667};

// A library source holding a tree of items by container id; it answers each page at once.
class TreeSource : public fakes::FakeSource {
 public:
  TreeSource() {
    dlna = false;
    answerAtOnce = [this](const Request& request) {
      const auto& children = tree[request.container->id()];
      const auto first = std::min<size_t>(static_cast<size_t>(request.firstIndex), children.size());
      const auto last = std::min(children.size(), first + static_cast<size_t>(request.maxResults));
      answer(requests.size() - 1, request.firstIndex,
             std::vector<BAMediaItemPtr>(children.begin() + first, children.begin() + last));
    };
  }
  std::map<std::string, std::vector<BAMediaItemPtr>> tree;
};

// The list/grid container on a phone, opened as the library screens open it: from the storyboard,
// root of a navigation controller, node handed over before it shows.
class MediaListTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    DisplayModeManager::resetShared();
    registerMainStoryboard();
    registerMediaListCellNibs();
    source_ = fakes::device<TreeSource>("library");
    source_->dlna = false;
  }

  void TearDown() override {
    host_.close();
    screen_.reset();
    // Lists and thumbnails are made on the global queue; none may outlive the test.
    EXPECT_TRUE(dispatch::global().waitUntilIdle(20));
    dispatch::main().runUntilIdle();
    ui::Storyboard::removeAllForTesting();
    ui::NibRegistry::removeAllForTesting();
    DisplayModeManager::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Albums "a0", "a1", ... of the root, album i holding `sizes[i]` photos "a<i>-p<j>".
  void albums(const std::vector<int>& sizes, BAItemType kind = BAItemType::imageItem) {
    auto& root = source_->tree[source_->root->id()];
    for (size_t album = 0; album < sizes.size(); ++album) {
      const auto id = "a" + std::to_string(album);
      root.push_back(fakes::container(id));
      for (int photo = 0; photo < sizes[album]; ++photo) {
        source_->tree[id].push_back(fakes::item(id + "-p" + std::to_string(photo), "", kind));
      }
    }
  }

  // `count` items of `kind` directly in the root.
  void flat(int count, BAItemType kind = BAItemType::imageItem) {
    for (int i = 0; i < count; ++i) {
      source_->tree[source_->root->id()].push_back(fakes::item("p" + std::to_string(i), "", kind));
    }
  }

  MediaNodePtr rootNode() { return MediaNode::make(source_->root, source_); }

  // `node` defaults to the tree's root.
  void open(Type type, bool group, bool isTableView = true, bool hideTopView = false, MediaNodePtr node = nullptr) {
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<SelectableViewController>(
        SelectableViewController::sceneIdentifier);
    ASSERT_TRUE(screen_);
    screen_->isTableView = isTableView;
    screen_->shouldHideTopView = hideTopView;
    screen_->setNode(node ? node : rootNode(), MediaFilter::all, group, type);
    host_.show(screen_, kPhone);
  }

  void settle() { host_.settle(); }

  // The playback screen presented over the list, if any.
  std::shared_ptr<PreviewViewController> shownPreview() { return host_.presented<PreviewViewController>(); }

  std::shared_ptr<TableViewController> table() {
    return std::dynamic_pointer_cast<TableViewController>(screen_->contentViewController);
  }

  void tap(const ui::ViewPtr& view) { host_.tap(view); }

  void tapRow(const ui::IndexPath& path) {
    auto tableView = table()->tableView();
    tableView->scrollToRow(path, ui::TableViewScrollPosition::middle, false);
    settle();
    auto cell = tableView->cellForRow(path);
    ASSERT_TRUE(cell) << "no cell for " << path.section << "/" << path.row;
    tap(cell);
  }

  // The right (or left) button of the navigation bar, as shown.
  ui::ViewPtr barButton(bool right) { return host_.barButton(right); }

  std::string log() const {
    advancedLogger.shutdown();
    std::ifstream file(advancedLogger.logFilePath());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::shared_ptr<TreeSource> source_;
  std::shared_ptr<SelectableViewController> screen_;
  testsupport::ScreenHost host_;
};

}  // namespace browsetest
