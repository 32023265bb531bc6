#include "app/browse/HearthboxViewController.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/SelectableViewController.h"
#include "app/browse/TableViewController.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/ExceptionManager.h"
#include "app/model/Util.h"
#include "app/streaming/UPnPControlPoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

extern char** environ;

namespace {

using testsupport::PeerNetwork;

constexpr graphics::Size kPhone{375, 667};
constexpr const char* kServerName = "Library Media";
constexpr const char* kSpecialTitle = "Tom & Jerry <live>";
constexpr int kSongs = 70;  // with the special one: more than one page and a half
// Discovery's start delay, minidlna's answer delay and the description fetch.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// A byebye on SIGTERM reaches the app at once.
constexpr double kByebyeLimit = peerlimits::seconds(peerlimits::kState);
// A server that comes back is described again, at most one throttle window after the last fetch.
constexpr double kReturnLimit = 45.0;
constexpr double kBrowseLimit = peerlimits::seconds(peerlimits::kAnswer);

// minidlna again with the configuration it ran with (same uuid, same name), as a daemon inside
// the peer namespace; the pid file tells its pid. False when `ip` could not start it.
bool restartServer(const std::string& ns, const std::string& conf, const std::string& pidFile) {
  const std::string ip = testsupport::findProgram("ip");
  const std::string program = testsupport::findProgram("minidlnad");
  if (ip.empty() || program.empty()) return false;
  std::vector<std::string> args{ip, "netns", "exec", ns, program, "-f", conf, "-P", pidFile};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // The daemon forks away at once; its parent's exit is what is waited for.
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SIGTERM to the daemon restartServer() started, named by its pid file. The daemon is no child of
// this process: once it has ended, its pid may belong to any other process on a busy machine (a
// peer of another test among them), so the signal goes through a pidfd, and only to a minidlnad
// in the peer namespace.
void terminateDaemon(const std::string& pidFile, const std::string& ns) {
  const auto text = testsupport::readFile(pidFile);
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 0) return;
  // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  foundation::FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (process.get() < 0) return;
  // Read after the pidfd is open: a process that took the pid over later fails the signal below.
  const auto proc = "/proc/" + std::to_string(pid);
  struct stat own {};
  struct stat peer {};
  if (testsupport::readFile(proc + "/comm") != "minidlnad\n" || ::stat((proc + "/ns/net").c_str(), &own) != 0 ||
      ::stat(("/run/netns/" + ns).c_str(), &peer) != 0 || own.st_ino != peer.st_ino || own.st_dev != peer.st_dev)
    return;
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0);
}

class ServerLibraryPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    DataModel::resetShared();
    ExceptionManager::shared() = {};
    registerMainStoryboard();
    registerMediaListCellNibs();
    registerMediaGridCellNibs();
    window_ = ui::Window::make({{0, 0}, kPhone});
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      window_.reset();
      navigation_.reset();
      UPnPControlPoint::shared()->stop(true);
      LocalHTTPServer::shared().stopServer();
      ui::Storyboard::removeAllForTesting();
      ui::NibRegistry::removeAllForTesting();
      DataModel::resetShared();
    }
    AppTest::TearDown();
  }

  bool waitFor(const std::function<bool()>& condition, double limit) {
    return dispatch::main().runUntil(
        [&] {
          window_->layoutIfNeeded();
          return condition();
        },
        limit);
  }

  std::vector<std::string> tabTitles() {
    std::vector<std::string> titles;
    if (!screen_->bMTabBarController || !screen_->tabController.lock()) return titles;
    for (const auto& entry : screen_->bMTabBarController->getItems()) titles.push_back(entry.text.value_or(""));
    return titles;
  }

  std::shared_ptr<TableViewController> shownList() {
    auto tabs = screen_->tabController.lock();
    if (!tabs) return nullptr;
    auto page = std::dynamic_pointer_cast<SelectableViewController>(
        tabs->viewControllers().at(static_cast<size_t>(screen_->currentIndex())));
    return page ? std::dynamic_pointer_cast<TableViewController>(page->contentViewController) : nullptr;
  }

  bool bannerShown() { return !screen_->netCheckView.lock()->isHidden(); }

  ui::WindowPtr window_;
  std::shared_ptr<NavigationController> navigation_;
  std::shared_ptr<HearthboxViewController> screen_;
};

// The screen opens before any server is known; it adopts minidlna when discovery finds it, lists
// a folder of more than a page as the server pages it, shows the loss when minidlna leaves on
// SIGTERM and adopts it again when it is started again.
TEST_F(ServerLibraryPeerTest, AdoptsPagesLosesAndAdoptsAgainARealServer) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto media = network.workDir() / "media";
    std::filesystem::create_directories(media);
    auto song = testsupport::makeAudio(network.workDir() / "song.mp3", 1.0);
    ASSERT_FALSE(song.empty());
    for (int i = 1; i <= kSongs; ++i) {
      std::filesystem::copy_file(song, media / ("Song " + std::to_string(100 + i).substr(1) + ".mp3"));
    }
    std::filesystem::copy_file(song, media / (std::string(kSpecialTitle) + ".mp3"));
    auto server = network.startMediaServer(media, 30, 0, kServerName);
    ASSERT_TRUE(server.ready) << "minidlnad did not start";
    std::string conf;
    for (const auto& entry : std::filesystem::directory_iterator(network.workDir())) {
      if (std::filesystem::exists(entry.path() / "minidlna.conf")) conf = (entry.path() / "minidlna.conf").string();
    }
    ASSERT_FALSE(conf.empty());
    network.runTestInApp({{"serverPid", std::to_string(server.process->pid())},
                          {"serverConf", conf},
                          {"peerNamespace", network.peerNamespace(0)},
                          {"pidFile", (network.workDir() / "again.pid").string()}},
                         peerlimits::kTestCopy);
    return;
  }

  screen_ = ui::Storyboard::named("Main")->instantiateViewController<HearthboxViewController>(
      HearthboxViewController::sceneIdentifier);
  ASSERT_TRUE(screen_);
  navigation_ = NavigationController::withRoot(screen_);
  ui::setRootViewController(window_, navigation_);
  window_->makeKeyAndVisible();
  window_->layoutIfNeeded();
  EXPECT_TRUE(bannerShown()) << "no server yet";
  EXPECT_EQ(screen_->netCheckLabel.lock()->text(),
            localizedString("your_pc_nas_same_wifi") + "\r\n" + localizedString("make_sure_pc_nas"));

  UPnPControlPoint::shared()->onActive();
  ASSERT_TRUE(waitFor([&] { return !tabTitles().empty(); }, kFoundLimit + kBrowseLimit))
      << "minidlna was never adopted";
  EXPECT_FALSE(bannerShown());
  EXPECT_EQ(screen_->title(), kServerName);
  const auto tabs = tabTitles();
  auto folders = std::find(tabs.begin(), tabs.end(), "Browse Folders");
  ASSERT_NE(folders, tabs.end()) << "minidlna's root has no folder view";
  EXPECT_NE(std::find(tabs.begin(), tabs.end(), "Music"), tabs.end());

  // The folder view lists the media folder: the first page, then the rest as the list asks.
  screen_->tabBarDidSelect(static_cast<int>(folders - tabs.begin()));
  std::shared_ptr<TableViewController> list;
  ASSERT_TRUE(waitFor(
      [&] {
        list = shownList();
        return list && list->node && list->node->isLoaded && !list->node->isLoading;
      },
      kBrowseLimit));
  EXPECT_TRUE(screen_->filterBar.lock()->isHidden()) << "an ordinary server shows the tab itself";
  EXPECT_EQ(list->node->children.size(), static_cast<size_t>(MediaNode::kPageSize));
  list->loadMore();
  ASSERT_TRUE(
      waitFor([&] { return list->node->children.size() == kSongs + 1 && !list->node->isLoading; }, kBrowseLimit));
  EXPECT_EQ(list->tableView()->numberOfRows(0), kSongs + 1);
  const auto& children = list->node->children;
  EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                          [](const MediaNodePtr& child) { return child->item->title() == kSpecialTitle; }));

  // minidlna leaves with its byebye.
  const auto pid = std::stoi(PeerNetwork::appValue("serverPid"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(waitFor([&] { return bannerShown(); }, kByebyeLimit)) << "the loss was never shown";
  auto expected =
      localizedString("connection_to_server_name_lost_please_check_your_wi_fi_settings_on_this_device_and_on_your_pc");
  replaceAll(expected, "[SERVER_NAME]", kServerName);
  EXPECT_EQ(screen_->netCheckLabel.lock()->text(), expected);
  EXPECT_FALSE(screen_->node);
  EXPECT_FALSE(screen_->tabController.lock());
  EXPECT_EQ(screen_->title(), localizedString("play_from_pc_nas"));
  EXPECT_FALSE(DataModel::shared().selectedServer());

  // Started again, it is adopted again.
  ASSERT_TRUE(restartServer(PeerNetwork::appValue("peerNamespace"), PeerNetwork::appValue("serverConf"),
                            PeerNetwork::appValue("pidFile")));
  EXPECT_TRUE(waitFor([&] { return !tabTitles().empty(); }, kReturnLimit)) << "minidlna was not adopted again";
  EXPECT_FALSE(bannerShown());
  EXPECT_FALSE(ExceptionManager::shared().shouldNetCheck);
  EXPECT_EQ(screen_->title(), kServerName);
  terminateDaemon(PeerNetwork::appValue("pidFile"), PeerNetwork::appValue("peerNamespace"));
}

}  // namespace
