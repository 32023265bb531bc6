#include "app/browse/HearthboxViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/browse/CollectionViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/browse/SelectableViewController.h"
#include "app/browse/TableViewController.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/ExceptionManager.h"
#include "app/model/HearthboxItem.h"
#include "app/model/Util.h"
#include "app/services/DisplayModeManager.h"
#include "app/streaming/UPnPServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableViewCell.h"
#include "tests/browse/ScriptedHearthbox.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

using Type = MediaItemsRootSourceType;
using Entry = testsupport::ScriptedHearthbox::Entry;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // the scripted server answers on its own threads
constexpr graphics::Size kPhone{375, 667};
constexpr graphics::Size kTablet{1024, 768};

// A source whose containers answer at once from a table: container id -> children.
using Tree = std::map<std::string, std::vector<BAMediaItemPtr>>;

std::shared_ptr<fakes::FakeSource> makeSource(const std::string& id, const std::string& name, bool hearthbox,
                                              Tree tree) {
  auto source = fakes::device<fakes::FakeSource>(
      id, hearthbox ? std::optional<std::string>("Kelo Hearthbox") : std::optional<std::string>("NAS"));
  source->displayName = name;
  source->hearthbox = hearthbox;
  source->dlna = !hearthbox;
  source->answerAtOnce = [tree = std::move(tree)](const fakes::FakeSource::Request& request) {
    auto found = tree.find(request.container->id());
    const auto children = found == tree.end() ? std::vector<BAMediaItemPtr>{} : found->second;
    if (request.callback)
      request.callback(request.container, request.firstIndex, children, true, static_cast<int>(children.size()));
  };
  return source;
}

std::shared_ptr<fakes::FakeItem> folder(const std::string& id, const std::string& title,
                                        std::optional<std::string> itemClass = std::nullopt) {
  return std::make_shared<fakes::FakeItem>(id, title, BAItemType::container, std::move(itemClass));
}

// A server's root of tabs, each with the groups given, each group with two videos.
Tree tabsTree(const std::vector<std::pair<std::string, std::string>>& tabs, const std::vector<BAMediaItemPtr>& groups) {
  Tree tree;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const auto id = "t" + std::to_string(i);
    tree["0"].push_back(folder(id, tabs[i].first, tabs[i].second));
    for (const auto& group : groups) {
      auto groupId = id + "/" + group->id();
      tree[id].push_back(folder(groupId, group->title(), group->itemClass()));
      tree[groupId] = fakes::items(2, groupId + "/v");
    }
  }
  return tree;
}

// The library screen as the home screen opens it on a phone: from the storyboard, pushed as the
// root of a navigation controller.
class ServerLibraryTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    DisplayModeManager::resetShared();
    DataModel::resetShared();
    ExceptionManager::shared() = {};
    registerMainStoryboard();
    registerMediaListCellNibs();
    registerMediaGridCellNibs();
  }

  void TearDown() override {
    close();
    ui::Storyboard::removeAllForTesting();
    ui::NibRegistry::removeAllForTesting();
    ui::Screen::main().resetForTesting();
    DataModel::resetShared();
    DisplayModeManager::resetShared();
    ExceptionManager::shared() = {};
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    AppTest::TearDown();
  }

  void close() {
    host_.close();
    screen_.reset();
    dispatch::main().runUntilIdle();
  }

  void open(graphics::Size size = kPhone) {
    ui::Screen::main().setSize(size);
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<HearthboxViewController>(
        HearthboxViewController::sceneIdentifier);
    ASSERT_TRUE(screen_);
    host_.show(screen_, size);
  }

  void settle() { host_.settle(); }
  void tap(const ui::ViewPtr& view) { host_.tap(view); }

  void found(const std::shared_ptr<BADevice>& device) {
    DataModel::shared().devices.push_back(device);
    foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, device);
    settle();
  }
  void lost(const std::shared_ptr<BADevice>& device) {
    auto& devices = DataModel::shared().devices;
    std::erase(devices, device);
    foundation::NotificationCenter::defaultCenter().post(kDeviceRemovedNotification, device);
    DataModel::shared().removeMediaCache(device->id());
    settle();
  }

  std::shared_ptr<SelectableViewController> page(int index) {
    auto tabs = screen_->tabController.lock();
    if (!tabs || index >= static_cast<int>(tabs->viewControllers().size())) return nullptr;
    return std::dynamic_pointer_cast<SelectableViewController>(tabs->viewControllers()[static_cast<size_t>(index)]);
  }
  std::shared_ptr<SelectableViewController> currentPage() { return page(screen_->currentIndex()); }
  std::string shownId() {
    auto shown = currentPage();
    return shown && shown->node ? shown->node->item->id() : "";
  }

  void chooseTab(int tab) {
    tap(screen_->bmTabBar.lock());
    dispatch::main().advance(HearthboxViewController::slideDuration);
    settle();
    ASSERT_TRUE(screen_->isTabListOpen());
    auto rows = screen_->bMTabBarController->tableView.lock();
    ASSERT_TRUE(rows);
    tap(rows->cellForRow({0, tab}));
  }

  void chooseGroup(int group) {
    tap(screen_->filterBar.lock());
    auto chooser = screen_->groupSegment.lock();
    ASSERT_TRUE(chooser);
    const auto frame = chooser->segmentFrames().at(static_cast<size_t>(group));
    host_.touches->tap(chooser->convertPoint({frame.origin.x + frame.size.width / 2, frame.size.height / 2}, nullptr));
    settle();
  }

  // The library on a tablet as the home screen makes it: the library as the primary column's root,
  // the split view filling the window.
  std::shared_ptr<MediaSplitViewController> openInSplitView() {
    ui::Screen::main().setSize(kTablet);
    auto split = ui::Storyboard::named("Main")->instantiateViewController<MediaSplitViewController>(
        MediaSplitViewController::sceneIdentifier);
    if (!split) return nullptr;
    split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
    split->setDelegate(split);
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<HearthboxViewController>(
        HearthboxViewController::sceneIdentifier);
    auto primary = NavigationController::withRoot(screen_);
    primary->parentVC = split;
    auto columns = split->viewControllers();
    columns.front() = primary;
    split->setViewControllers(columns);
    host_.show(split, kTablet, false);
    return split;
  }

  // A fresh registry holding `server` alone, and its library opened as the home screen opens it:
  // in the split view on a tablet (returned), pushed at phone size otherwise (null).
  std::shared_ptr<MediaSplitViewController> openServer(bool tablet, const std::shared_ptr<fakes::FakeSource>& server) {
    foundation::DeviceInfo::setIdiom(tablet ? foundation::UserInterfaceIdiom::pad
                                            : foundation::UserInterfaceIdiom::phone);
    DataModel::resetShared();
    ExceptionManager::shared() = {};
    DataModel::shared().devices.push_back(server);
    if (tablet) return openInSplitView();
    open(kPhone);
    return nullptr;
  }

  // The middle of a view, in window coordinates.
  static graphics::Point centreOf(const ui::ViewPtr& view) {
    return view->convertPoint({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr);
  }

  // Whether a tap at `point` (window coordinates) would land on a table row.
  bool rowAt(graphics::Point point) {
    for (auto hit = host_.window->hitTest(point); hit; hit = hit->superview()) {
      if (std::dynamic_pointer_cast<ui::TableViewCell>(hit)) return true;
    }
    return false;
  }

  // The texts of the labels under `view` that show (neither they nor a view above them hidden),
  // frontmost last.
  static std::vector<std::string> shownTexts(const ui::ViewPtr& view) {
    std::vector<std::string> texts;
    if (!view || view->isHidden()) return texts;
    if (auto label = std::dynamic_pointer_cast<ui::Label>(view)) texts.push_back(label->text());
    for (const auto& subview : view->subviews()) {
      auto more = shownTexts(subview);
      texts.insert(texts.end(), more.begin(), more.end());
    }
    return texts;
  }
  static bool showsText(const ui::ViewPtr& view, const std::string& text) {
    const auto texts = shownTexts(view);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  static std::string lostText(const std::string& name) {
    auto text = localizedString(
        "connection_to_server_name_lost_please_check_your_wi_fi_settings_on_this_device_and_on_your_pc");
    replaceAll(text, "[SERVER_NAME]", name);
    return text;
  }

  bool bannerShown() { return !screen_->netCheckView.lock()->isHidden(); }
  std::string bannerText() { return screen_->netCheckLabel.lock()->text(); }
  double pagesTop() { return screen_->containerViewConstraint.lock()->constant(); }
  bool spinning() { return ui::ProgressHUD::HUDForView(screen_->view()) != nullptr; }

  testsupport::ScreenHost host_;
  std::shared_ptr<HearthboxViewController> screen_;
};

// The PC server over loopback: its root's children are the tabs, a tab's children the groups; the
// first tab opens on its "Timeline" as a grid of sections, the group chooser moves to the folder
// view, and the tab list to the music tab, which lists.
TEST_F(ServerLibraryTest, PcServerOpensItsFirstTabsTimelineAndMovesByGroupsAndTabs) {
  testsupport::ScriptedHearthbox pc;
  pc.set("0", {{"V", "Home Videos", "object.container.video"},
               {"M", "Music", "object.container.music"},
               {"P", "Pictures", "object.container.photo"},
               {"S", "SlideShows", "object.container.slideshows"}});
  pc.set("V", {{"V/T", "Timeline", "object.container.Timeline"}, {"V/F", "Folder", "object.container.storageFolder"}});
  pc.set("V/T", {{"V/T/1", "May 2024", "object.container"}});
  pc.set("V/T/1", {{"v1", "Beach & <waves>", "object.item.videoItem"}, {"v2", "Garden", "object.item.videoItem"}});
  pc.set("V/F", {{"V/F/1", "Holidays", "object.container.storageFolder"}});
  pc.set("M", {{"M/S", "Songs", "object.container.Songs"}});
  auto server = std::make_shared<UPnPServer>(pc.makeRecord("pc-1", "Study PC"));
  ASSERT_TRUE(server->isHearthbox());
  DataModel::shared().devices.push_back(server);
  DataModel::shared().setSelectedServer(server);
  open();
  // The server answers on its own thread: until the first group shows, the spinner turns.
  if (shownId() != "V/T") {
    EXPECT_TRUE(spinning());
  }
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] {
        host_.window->layoutIfNeeded();
        return shownId() == "V/T" && !spinning();
      },
      kWait));
  settle();

  EXPECT_EQ(screen_->title(), "Study PC");
  EXPECT_FALSE(bannerShown());
  auto entries = screen_->bMTabBarController->getItems();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& entry : entries) EXPECT_EQ(entry.type, Type::mediaItemsRootSourceType_Photo_Video_Hearthbox);
  EXPECT_EQ(screen_->currentMediaTitleLabel.lock()->text(), "Home Videos");
  EXPECT_FALSE(page(0)->isTableView);
  EXPECT_TRUE(page(1)->isTableView) << "the class word \"music\" lists";
  EXPECT_FALSE(page(3)->isTableView);

  auto shown = currentPage();
  EXPECT_TRUE(shown->isGroup) << "a timeline shows its days as sections";
  EXPECT_EQ(shown->rootSourceType, Type::mediaItemsRootSourceType_Photo_Video_Hearthbox);
  EXPECT_FALSE(screen_->filterBar.lock()->isHidden());
  EXPECT_EQ(screen_->filterTitle.lock()->text(), "Timeline");
  EXPECT_EQ(pagesTop(), HearthboxViewController::pagesBelowFilterBar);
  EXPECT_FALSE(screen_->viewStyleChangedButton.lock()->isHidden());
  EXPECT_EQ(screen_->groupSelectedIndexs, (std::map<std::string, int>{{"V", 0}, {"M", 0}, {"P", 0}, {"S", 0}}));

  // The grid loads the day and reads the videos as the PC server's items, converted copies and all.
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] {
        const auto& days = shown->node->children;
        return !days.empty() && days.front()->isLoaded;
      },
      kWait));
  const auto& videos = shown->node->children.front()->children;
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0]->item->title(), "Beach & <waves>");
  auto video = std::dynamic_pointer_cast<HearthboxItem>(videos[0]->item);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->resources.size(), 3u);

  chooseGroup(1);
  EXPECT_EQ(shownId(), "V/F");
  EXPECT_FALSE(currentPage()->isGroup);
  EXPECT_EQ(screen_->filterTitle.lock()->text(), "Folder");
  EXPECT_TRUE(screen_->viewStyleChangedButton.lock()->isHidden()) << "a folder view has no thumbnails switch";
  EXPECT_EQ(screen_->groupSelectedIndexs["V"], 1);

  chooseTab(1);
  EXPECT_FALSE(screen_->isTabListOpen());
  EXPECT_EQ(screen_->currentMediaTitleLabel.lock()->text(), "Music");
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] {
        host_.window->layoutIfNeeded();
        return shownId() == "M/S";
      },
      kWait));
  settle();
  EXPECT_EQ(screen_->navigationItem()->rightBarButtonItem()->title(), localizedString("Select"))
      << "songs are a flat group";
  EXPECT_EQ(screen_->groupSelectedIndexs["V"], 1) << "a tab keeps its group until the root reports again";
}

// An ordinary media server: every tab shows its own container as a list, without the filter bar.
TEST_F(ServerLibraryTest, DlnaServerShowsEachTabItselfAsAList) {
  auto nas = makeSource("nas", "Living-room NAS", false,
                        tabsTree({{"Music", "music"}, {"Pictures", "photo"}, {"Video", "video"}},
                                 {folder("a", "Album"), folder("b", "Artist")}));
  DataModel::shared().devices.push_back(nas);
  open();
  EXPECT_EQ(screen_->title(), "Living-room NAS") << "the first server found is shown";
  EXPECT_EQ(DataModel::shared().selectedServer(), nas);
  EXPECT_EQ(shownId(), "t0");
  EXPECT_FALSE(spinning());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(page(i)->isTableView) << i;
  EXPECT_TRUE(screen_->filterBar.lock()->isHidden());
  EXPECT_EQ(pagesTop(), 0);
  chooseTab(2);
  EXPECT_EQ(shownId(), "t2");
  EXPECT_TRUE(screen_->filterBar.lock()->isHidden());
}

TEST_F(ServerLibraryTest, TabIconsFollowTheTitles) {
  const std::vector<std::pair<std::string, const char*>> cases = {{"Music", "NewTab_Music_Selected"},
                                                                  {"Audio Books", "NewTab_Music_Selected"},
                                                                  {"Home Videos", "NewTab_Video_Selected"},
                                                                  {"Movies", "NewTab_Movie_Selected"},
                                                                  {"Pictures", "NewTab_Photos_Selected"}};
  std::vector<std::pair<std::string, std::string>> tabs;
  for (const auto& [title, icon] : cases) tabs.emplace_back(title, "");
  DataModel::shared().devices.push_back(makeSource("pc", "PC", true, tabsTree(tabs, {folder("g", "All")})));
  open();
  auto entries = screen_->bMTabBarController->getItems();
  ASSERT_EQ(entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    ASSERT_TRUE(entries[i].selectedImage);
    EXPECT_EQ(entries[i].selectedImage->rgbaData(), graphics::Image::named(cases[i].second)->rgbaData());
  }
}

// From the fifth tab on a phone's pages hide their navigation bar: always with six tabs or more,
// with five only for music or slide shows (lower-case class words) or an ordinary server.
TEST_F(ServerLibraryTest, LaterTabsOnAPhoneHideTheirNavigationBar) {
  struct Case {
    const char* label;
    size_t tabs;
    const char* fifthClass;
    bool hearthbox;
    graphics::Size size;
    std::vector<bool> hidden;
  };
  const std::vector<Case> cases = {
      {"six tabs", 6, "photo", true, kPhone, {false, false, false, false, true, true}},
      {"five, photo", 5, "photo", true, kPhone, {false, false, false, false, false}},
      {"five, music", 5, "music", true, kPhone, {false, false, false, false, true}},
      {"five, Music", 5, "Music", true, kPhone, {false, false, false, false, false}},
      {"five, slideshows", 5, "slideshows", true, kPhone, {false, false, false, false, true}},
      {"five, ordinary server", 5, "photo", false, kPhone, {false, false, false, false, true}},
      {"six on a tablet", 6, "photo", true, kTablet, {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    foundation::DeviceInfo::setIdiom(c.size == kTablet ? foundation::UserInterfaceIdiom::pad
                                                       : foundation::UserInterfaceIdiom::phone);
    std::vector<std::pair<std::string, std::string>> tabs;
    for (size_t i = 0; i < c.tabs; ++i) tabs.emplace_back("Tab " + std::to_string(i), i == 4 ? c.fifthClass : "photo");
    DataModel::resetShared();
    DataModel::shared().devices.push_back(makeSource("s", "S", c.hearthbox, tabsTree(tabs, {folder("g", "All")})));
    open(c.size);
    std::vector<bool> hidden;
    for (size_t i = 0; i < c.tabs; ++i) hidden.push_back(page(static_cast<int>(i))->shouldHideNavBar);
    EXPECT_EQ(hidden, c.hidden);
    close();
  }
}

// A slide-show tab without groups hands the tab itself to its page, without filter bar or Select.
TEST_F(ServerLibraryTest, EmptySlideShowTabShowsTheTabItself) {
  auto tree = tabsTree({{"Pictures", "photo"}}, {folder("g", "Marked", "Marked")});
  tree["0"].push_back(folder("s", "Slide shows", "SlideShows"));
  DataModel::shared().devices.push_back(makeSource("pc", "PC", true, tree));
  open();
  EXPECT_TRUE(screen_->navigationItem()->rightBarButtonItem());
  chooseTab(1);
  EXPECT_EQ(shownId(), "s");
  EXPECT_TRUE(screen_->filterBar.lock()->isHidden());
  EXPECT_FALSE(screen_->navigationItem()->rightBarButtonItem());
  EXPECT_EQ(pagesTop(), 0);
}

// While the tab list is open, the filter bar, the Select button and the switch only close it, and
// choosing the current tab only hides it.
TEST_F(ServerLibraryTest, OpenTabListIsClosedFirst) {
  DataModel::shared().devices.push_back(makeSource(
      "pc", "PC", true, tabsTree({{"Video", "video"}, {"Pictures", "photo"}}, {folder("g", "Marked", "Marked")})));
  open();
  const auto mode = screen_->displayMode;
  struct Case {
    const char* label;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"filter bar", [&] { tap(screen_->filterBar.lock()); }},
      {"Select", [&] { tap(host_.barButton(true)); }},
      {"view style", [&] { tap(screen_->viewStyleChangedButton.lock()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tap(screen_->bmTabBar.lock());
    dispatch::main().advance(HearthboxViewController::slideDuration);
    settle();
    ASSERT_TRUE(screen_->isTabListOpen());
    c.act();
    dispatch::main().advance(HearthboxViewController::slideDuration);
    settle();
    EXPECT_FALSE(screen_->isTabListOpen());
    EXPECT_FALSE(screen_->groupSegment.lock());
    EXPECT_FALSE(currentPage()->isSelecting);
    EXPECT_EQ(screen_->displayMode, mode);
  }
  const auto shown = currentPage()->node;
  chooseTab(0);
  EXPECT_FALSE(screen_->isTabListOpen());
  EXPECT_EQ(currentPage()->node, shown);
}

// On a tablet the column's drop-downs go with the column when it slides away (as when an item's
// page hides it): neither stays open, and drawn, in the hidden column.
TEST_F(ServerLibraryTest, TheColumnsDropDownsCloseWhenTheColumnHides) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  DataModel::shared().devices.push_back(makeSource(
      "pc", "PC", true, tabsTree({{"Video", "video"}, {"Pictures", "photo"}}, {folder("g", "Marked", "Marked")})));
  auto split = openInSplitView();
  ASSERT_TRUE(split);
  struct Case {
    const char* label;
    std::function<void()> open;
  };
  const std::vector<Case> cases = {
      {"tab list",
       [&] {
         tap(screen_->bmTabBar.lock());
         dispatch::main().advance(HearthboxViewController::slideDuration);
         settle();
         ASSERT_TRUE(screen_->isTabListOpen());
       }},
      {"group chooser",
       [&] {
         tap(screen_->filterBar.lock());
         ASSERT_TRUE(screen_->groupSegment.lock());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
    settle();
    c.open();
    if (HasFatalFailure()) return;
    ui::View::animate(0.3, [&] { split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden); });
    dispatch::main().advance(1.0);
    settle();
    EXPECT_FALSE(screen_->isTabListOpen());
    EXPECT_FALSE(screen_->groupSegment.lock());
    EXPECT_FALSE(screen_->filterBar.lock()->isHidden());
  }
}

// The switch stores the form for every server's tabs; a form stored elsewhere meanwhile is adopted
// when the screen shows again.
TEST_F(ServerLibraryTest, DisplayModeIsStoredAndAdoptedOnAppearing) {
  DataModel::shared().devices.push_back(
      makeSource("pc", "PC", true, tabsTree({{"Video", "video"}}, {folder("g", "Timeline", "Timeline")})));
  open();
  EXPECT_EQ(screen_->displayMode, DisplayMode::thumbnail);
  tap(screen_->viewStyleChangedButton.lock());
  EXPECT_EQ(screen_->displayMode, DisplayMode::list);
  EXPECT_EQ(DisplayModeManager::shared().displayMode(Type::mediaItemsRootSourceType_Photo_Video_Hearthbox),
            DisplayMode::list);
  EXPECT_TRUE(std::dynamic_pointer_cast<TableViewController>(currentPage()->contentViewController));

  screen_->beginAppearanceTransition(false, false);
  screen_->endAppearanceTransition();
  DisplayModeManager::shared().setDisplayMode(Type::mediaItemsRootSourceType_Photo_Video_Hearthbox,
                                              DisplayMode::thumbnail);
  screen_->beginAppearanceTransition(true, false);
  screen_->endAppearanceTransition();
  settle();
  EXPECT_EQ(screen_->displayMode, DisplayMode::thumbnail);
  EXPECT_EQ(currentPage()->displayMode, DisplayMode::thumbnail);
  EXPECT_TRUE(std::dynamic_pointer_cast<CollectionViewController>(currentPage()->contentViewController));
}

// The banner through its states: no server, adoption of the first one found, loss of the shown
// one; a screen that no longer shows hears nothing.
TEST_F(ServerLibraryTest, BannerFollowsServersThatComeAndGo) {
  const auto tree = tabsTree({{"Video", "video"}}, {folder("g", "Timeline", "Timeline")});
  auto nas = makeSource("nas", "Living-room NAS", false, tree);
  auto other = makeSource("pc", "Office PC", true, tree);
  auto renderer = fakes::device<fakes::FakeRenderer>("tv");

  open();
  EXPECT_TRUE(bannerShown());
  EXPECT_EQ(bannerText(), localizedString("your_pc_nas_same_wifi") + "\r\n" + localizedString("make_sure_pc_nas"));
  EXPECT_TRUE(spinning()) << "the spinner keeps turning under the banner";
  EXPECT_EQ(screen_->title(), localizedString("play_from_pc_nas"));

  found(renderer);
  EXPECT_TRUE(bannerShown()) << "a renderer changes nothing";
  EXPECT_FALSE(screen_->node);

  found(nas);
  EXPECT_FALSE(bannerShown());
  EXPECT_EQ(screen_->title(), "Living-room NAS");
  EXPECT_EQ(shownId(), "t0");

  found(other);
  lost(renderer);
  EXPECT_EQ(screen_->title(), "Living-room NAS") << "a second server or a renderer changes nothing";

  lost(nas);
  EXPECT_TRUE(bannerShown());
  auto expected =
      localizedString("connection_to_server_name_lost_please_check_your_wi_fi_settings_on_this_device_and_on_your_pc");
  replaceAll(expected, "[SERVER_NAME]", "Living-room NAS");
  EXPECT_EQ(bannerText(), expected);
  EXPECT_EQ(screen_->view()->subviews().back(), screen_->netCheckView.lock()) << "above the pages and the spinner";
  EXPECT_FALSE(screen_->node);
  EXPECT_FALSE(screen_->tabController.lock());
  EXPECT_EQ(screen_->title(), localizedString("play_from_pc_nas"));
  EXPECT_FALSE(DataModel::shared().selectedServer());
  EXPECT_TRUE(ExceptionManager::shared().shouldNetCheck);
  EXPECT_EQ(ExceptionManager::shared().lastServerName, "Living-room NAS");

  // The user leaves; the server is announced while the screen is away and chosen again.
  close();
  found(nas);
  DataModel::shared().setSelectedServer(nas);
  open();
  ASSERT_EQ(shownId(), "t0");

  // Leaving stops the observation.
  screen_->beginAppearanceTransition(false, false);
  screen_->endAppearanceTransition();
  lost(nas);
  EXPECT_FALSE(bannerShown());
  EXPECT_TRUE(screen_->node);
}

// The shown server leaves: on a phone while the library shows, on a tablet while the library's
// column shows and while it has slid aside for an opened item (the column hears nothing then and
// comes back by the display-mode button). Each ends as the phone does: the banner names the lost
// server, the title is the generic one, and no row of the gone server is left to tap.
TEST_F(ServerLibraryTest, ALostServerLeavesTheBannerAndNoRowsAtEverySize) {
  struct Case {
    const char* label;
    bool tablet;
    bool columnAside;
    bool tabListOpen;
  };
  const Case cases[] = {
      {"phone", false, false, false},
      {"phone, tab list open", false, false, true},
      {"tablet, column shown", true, false, false},
      {"tablet, tab list open", true, false, true},
      {"tablet, column aside", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto nas = makeSource("nas", "Living-room NAS", false,
                          tabsTree({{"Music", "music"}, {"Photos", "photo"}},
                                   {folder("a", "Album"), folder("b", "Artist"), folder("c", "Genre")}));
    auto split = openServer(c.tablet, nas);
    if (c.tablet) {
      ASSERT_TRUE(split);
    }
    ASSERT_EQ(shownId(), "t0");
    auto list = std::dynamic_pointer_cast<TableViewController>(currentPage()->contentViewController);
    ASSERT_TRUE(list);
    // The last row: the banner covers the first ones.
    auto row = list->tableView()->cellForRow({0, 2});
    ASSERT_TRUE(row);
    const auto rowCentre = row->convertPoint({row->bounds().size.width / 2, row->bounds().size.height / 2}, nullptr);
    if (c.columnAside) {
      split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden);
      settle();
    }
    if (c.tabListOpen) {
      tap(screen_->bmTabBar.lock());
      dispatch::main().advance(HearthboxViewController::slideDuration);
      settle();
      ASSERT_TRUE(screen_->isTabListOpen());
    }

    lost(nas);
    dispatch::main().advance(HearthboxViewController::slideDuration);
    settle();
    if (c.columnAside) {
      split->displayModeButtonItem()->sendAction();
      settle();
    }
    EXPECT_TRUE(screen_->view()->isDescendantOf(host_.window.get())) << "the library shows";
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(bannerText(), lostText("Living-room NAS"));
    EXPECT_EQ(screen_->title(), localizedString("play_from_pc_nas"));
    EXPECT_FALSE(screen_->node);
    EXPECT_FALSE(screen_->tabController.lock()) << "the gone server's pages are removed";
    EXPECT_FALSE(DataModel::shared().selectedServer());
    EXPECT_FALSE(screen_->isTabListOpen()) << "the gone server's tabs are not offered";
    EXPECT_TRUE(screen_->bmTabControllerContainer.lock()->isHidden());
    EXPECT_FALSE(rowAt(rowCentre)) << "a tap where the last row was finds no row";
    close();
  }
}

// A loss holds exactly while its server is away. The shown server leaves while the library shows;
// it comes back while the library shows, while the user is away from it, or not at all; then the
// library shows as it stays, as it shows again (a folder or the preview had covered it), or opened
// anew from home. Only while the server is still away does the banner name it (another server
// stays on the network); once it is back its tabs show with the tab line and the first rows, on
// this and on every later visit.
TEST_F(ServerLibraryTest, ALossHoldsExactlyWhileItsServerIsAway) {
  enum class Back { whileShown, whileAway, never };
  enum class Then { stays, showsAgain, opensAnew };
  struct Case {
    const char* label;
    Back back;
    Then then;
  };
  const Case cases[] = {
      {"back while the library shows", Back::whileShown, Then::stays},
      {"back while away, the library shows again", Back::whileAway, Then::showsAgain},
      {"back while away, the library opened anew", Back::whileAway, Then::opensAnew},
      {"still away, the library shows again", Back::never, Then::showsAgain},
  };
  const auto tree = tabsTree({{"Music", "music"}, {"Photos", "photo"}}, {folder("a", "Album"), folder("b", "Artist")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DataModel::resetShared();
    ExceptionManager::shared() = {};
    auto nas = makeSource("nas", "Living-room NAS", false, tree);
    DataModel::shared().devices.push_back(nas);
    // A second server stays throughout: the network is not without servers.
    DataModel::shared().devices.push_back(makeSource("pc", "Office PC", false, tree));
    open();
    ASSERT_EQ(shownId(), "t0");
    lost(nas);
    ASSERT_TRUE(bannerShown());
    ASSERT_TRUE(ExceptionManager::shared().shouldNetCheck);

    // Discovery describes a returning server anew: a new object under the same id.
    auto again = makeSource("nas", "Living-room NAS", false, tree);
    if (c.back == Back::whileShown) found(again);
    if (c.then != Then::stays) {
      screen_->beginAppearanceTransition(false, false);
      screen_->endAppearanceTransition();
      settle();
    }
    if (c.back == Back::whileAway) found(again);
    if (c.then == Then::showsAgain) {
      screen_->beginAppearanceTransition(true, false);
      screen_->endAppearanceTransition();
      settle();
    } else if (c.then == Then::opensAnew) {
      close();
      DataModel::shared().setSelectedServer(again);
      open();
      // And once more: the return is not forgotten on a later visit.
      close();
      open();
    }

    if (c.back == Back::never) {
      EXPECT_TRUE(bannerShown());
      EXPECT_EQ(bannerText(), lostText("Living-room NAS"));
      EXPECT_TRUE(ExceptionManager::shared().shouldNetCheck);
      EXPECT_FALSE(screen_->node);
    } else {
      EXPECT_FALSE(bannerShown()) << "the banner reports a loss that is over";
      EXPECT_FALSE(ExceptionManager::shared().shouldNetCheck);
      EXPECT_EQ(screen_->title(), "Living-room NAS");
      ASSERT_EQ(shownId(), "t0");
      EXPECT_EQ(screen_->node->browsing, again) << "the server as it is registered now";
      EXPECT_FALSE(screen_->bmTabBar.lock()->isHidden());
      auto list = std::dynamic_pointer_cast<TableViewController>(currentPage()->contentViewController);
      ASSERT_TRUE(list);
      auto first = list->tableView()->cellForRow({0, 0});
      ASSERT_TRUE(first);
      EXPECT_TRUE(rowAt(centreOf(first))) << "the first row can be tapped";
    }
    close();
  }
}

// A folder screen of a server, pushed from the server's list: when the server leaves, the folder
// shows the loss as the library does and no row is left to tap; when it comes back, the banner goes
// and the folder lists again. On a tablet the library's column slides aside whenever an item
// opens beside it, and hears nothing then: what happened meanwhile shows when it comes back.
TEST_F(ServerLibraryTest, AFolderScreenShowsItsServersLossAndReturn) {
  struct Case {
    const char* label;
    bool tablet;
    bool asideWhileGone;  // the column slides aside before the server leaves, back after
    bool asideWhileBack;  // ... before it comes back, back after
  };
  const Case cases[] = {
      {"phone", false, false, false},
      {"tablet, column shown", true, false, false},
      {"tablet, column aside while the server leaves", true, true, false},
      {"tablet, column aside while the server comes back", true, false, true},
  };
  auto tree = tabsTree({{"Music", "music"}, {"Photos", "photo"}}, {folder("a", "Album"), folder("b", "Artist")});
  // Enough rows for the last one to lie below the banner.
  tree["t0/a"] = fakes::items(5, "t0/a/v");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto nas = makeSource("nas", "Living-room NAS", false, tree);
    auto split = openServer(c.tablet, nas);
    if (c.tablet) {
      ASSERT_TRUE(split);
    }
    auto aside = [&](bool slide) {
      if (!slide) return;
      split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden);
      settle();
    };
    auto backInView = [&](bool slid) {
      if (!slid) return;
      split->displayModeButtonItem()->sendAction();
      settle();
    };

    ASSERT_EQ(shownId(), "t0");
    auto library = std::dynamic_pointer_cast<TableViewController>(currentPage()->contentViewController);
    ASSERT_TRUE(library);
    tap(library->tableView()->cellForRow({0, 0}));
    auto navigation = screen_->navigationController();
    ASSERT_TRUE(navigation);
    auto folderScreen = std::dynamic_pointer_cast<SelectableViewController>(navigation->topViewController());
    ASSERT_TRUE(folderScreen) << "the album did not open";
    auto list = std::dynamic_pointer_cast<TableViewController>(folderScreen->contentViewController);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->tableView()->numberOfRows(0), 5);
    auto last = list->tableView()->cellForRow({0, 4});
    ASSERT_TRUE(last);
    const auto lastCentre = centreOf(last);
    ASSERT_TRUE(rowAt(lastCentre));
    const auto loss = lostText("Living-room NAS");
    ASSERT_FALSE(showsText(folderScreen->view(), loss));

    aside(c.asideWhileGone);
    lost(nas);
    backInView(c.asideWhileGone);
    EXPECT_TRUE(folderScreen->view()->isDescendantOf(host_.window.get())) << "the folder shows";
    EXPECT_TRUE(showsText(folderScreen->view(), loss)) << "no banner names the lost server";
    const auto& front = folderScreen->view()->subviews().back();
    EXPECT_TRUE(showsText(front, loss)) << "the banner is not above the rows";
    EXPECT_TRUE(ExceptionManager::shared().shouldNetCheck);
    EXPECT_EQ(ExceptionManager::shared().lastServerName, "Living-room NAS");
    EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
    EXPECT_FALSE(rowAt(lastCentre)) << "a tap where the last row was finds no row";
    EXPECT_FALSE(ui::ProgressHUD::HUDForView(list->view())) << "nothing is loading";

    auto again = makeSource("nas", "Living-room NAS", false, tree);
    aside(c.asideWhileBack);
    found(again);
    backInView(c.asideWhileBack);
    EXPECT_FALSE(showsText(folderScreen->view(), loss)) << "the banner reports a loss that is over";
    EXPECT_FALSE(ExceptionManager::shared().shouldNetCheck);
    ASSERT_TRUE(folderScreen->node);
    EXPECT_EQ(folderScreen->node->browsing, again) << "read from the server as it is registered now";
    EXPECT_EQ(list->tableView()->numberOfRows(0), 5);
    EXPECT_TRUE(rowAt(lastCentre));
    close();
  }
}

}  // namespace
