// The ways back a user has on the connection check's paths, by tap and by Escape, and what its
// network row names.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/Views/WiFiCell.h"
#include "app/devices/ConnectionViewController.h"
#include "components/support/FDTickerCreatorViewController.h"
#include "components/support/FDTicketListViewController.h"
#include "components/support/FDUserInfoViewController.h"
#include "components/support/FDUtil.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/services/WifiNetworkNames.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"
#include "tests/devices/DeviceScreensFixture.h"

namespace {

using devicescreens::FakeExplorer;

// The connection check as the home screen opens it: full screen, at the root of the app's
// navigation controller.
class WaysBackTest : public devicescreens::DeviceScreenTest {
 protected:
  void TearDown() override {
    screen_.reset();
    controlPoint_.reset();
    net::NetworkInterfaces::setListProviderForTesting(nullptr);
    services::WifiNetworkNames::setShared(nullptr);
    DeviceScreenTest::TearDown();
  }

  void open() {
    controlPoint_ = UPnPControlPoint::make(std::make_unique<FakeExplorer>());
    screen_ = std::make_shared<ConnectionViewController>(controlPoint_, std::make_unique<FakeExplorer>());
    auto navigation = NavigationController::withRoot(screen_);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root_->present(navigation, false);
    settle();
  }

  // The screen on top of the feedback stack.
  std::shared_ptr<ui::NavigationController> feedback() const {
    return std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
  }

  // Taps the bar's way back, as the user does: its back button, or the left button that a screen
  // puts in its place.
  void tapBack(ui::NavigationController& navigation) {
    const auto& bar = navigation.navigationBar();
    ui::ViewPtr back = bar->backButton();
    if (back->isHidden() && !bar->leftItemViews().empty()) back = bar->leftItemViews().front();
    ASSERT_FALSE(back->isHidden()) << "no way back on " << typeid(*navigation.topViewController()).name();
    touches_->tap(back->convertPoint({back->bounds().size.width / 2, back->bounds().size.height / 2}, nullptr));
    settle();
    advance(1.0);
  }

  void escape() {
    ui::keyboard::escape();
    settle();
    advance(1.0);
  }

  std::shared_ptr<UPnPControlPoint> controlPoint_;
  std::shared_ptr<ConnectionViewController> screen_;
};

// The path "Send a report" -> the name and e-mail form -> Save -> "+" (the composer): every screen
// on it has a visible way back, by tap and by Escape, down to the screen the user started from.
TEST_F(WaysBackTest, EveryScreenOnTheReportPathHasAWayBack) {
  open();
  advance(10.3);  // the scan ends: status, no devices, help
  tapRow(screen_->tableView, {2, 1});
  auto tickets = feedback();
  ASSERT_TRUE(tickets);
  advance(1.0);  // the name and e-mail form comes 0.3 s after the list
  auto info = std::dynamic_pointer_cast<FDUserInfoViewController>(tickets->topViewController());
  ASSERT_TRUE(info);
  // The form's way back is the arrow, light in the bar's tint, whatever the title under it says.
  const auto& back = tickets->navigationBar()->backButton();
  ASSERT_FALSE(back->isHidden());
  ASSERT_TRUE(back->currentImage());
  EXPECT_EQ(back->currentImage()->renderingMode(), graphics::ImageRenderingMode::alwaysTemplate);
  EXPECT_GT(back->bounds().size.width, 10) << "a back button of one space is no way back";
  tapBack(*tickets);
  EXPECT_EQ(tickets->topViewController(), tickets->viewControllers().front()) << "the form went back to the list";

  // Saved user: "+" opens the composer, whose back returns to the list.
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(FDUtil::userNameKey, "Ann");
  defaults.set(FDUtil::userEmailKey, "ann@example.org");
  auto list = std::dynamic_pointer_cast<FDTicketListViewController>(tickets->topViewController());
  ASSERT_TRUE(list);
  list->navigationItem()->rightBarButtonItems().front()->sendAction();
  settle();
  advance(1.0);
  ASSERT_TRUE(std::dynamic_pointer_cast<FDTickerCreatorViewController>(tickets->topViewController()));
  tapBack(*tickets);
  EXPECT_EQ(tickets->topViewController(), list);

  // The same path by Escape: the composer, the list, then the connection check itself.
  list->navigationItem()->rightBarButtonItems().front()->sendAction();
  settle();
  advance(1.0);
  auto composer = std::dynamic_pointer_cast<FDTickerCreatorViewController>(tickets->topViewController());
  ASSERT_TRUE(composer);
  composer->subjectTextField.lock()->becomeFirstResponder();
  escape();  // ends the typing first
  EXPECT_EQ(tickets->topViewController(), composer);
  escape();
  EXPECT_EQ(tickets->topViewController(), list);
  escape();
  EXPECT_EQ(screen_->presentedViewController(), nullptr);
  escape();
  EXPECT_EQ(root_->presentedViewController(), nullptr) << "the connection check closed as its back button would";
  EXPECT_NE(log().find("exit check connection"), std::string::npos);
  escape();
  EXPECT_EQ(ui::rootViewController(window_), root_) << "the root screen never goes";
}

TEST_F(WaysBackTest, TheNetworkRowNamesTheNetworkAndNeverALinkLocalAddress) {
  // Names the desktop knows, per interface.
  struct FakeNames : services::WifiNetworkNames {
    std::optional<std::string> wifiNetworkName(const std::string& interfaceName) override {
      return interfaceName == "wlan0" ? std::optional<std::string>("Home Net") : std::nullopt;
    }
  };
  auto entry = [](std::string name, std::string address, int family) {
    net::InterfaceAddress a;
    a.name = std::move(name);
    a.address = std::move(address);
    a.family = family;
    a.isUp = true;
    a.isRunning = true;
    return a;
  };
  struct Case {
    const char* name;
    std::vector<net::InterfaceAddress> interfaces;
    bool desktopNames;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Wi-Fi the desktop names",
       {entry("wlan0", "fe80::71%wlan0", AF_INET6), entry("wlan0", "198.18.0.5", AF_INET)},
       true,
       "Home Net"},
      {"Wi-Fi without the desktop's names",
       {entry("wlan0", "fe80::71%wlan0", AF_INET6), entry("wlan0", "198.18.0.5", AF_INET)},
       false,
       "wlan0: 198.18.0.5"},
      {"wired",
       {entry("eth0", "198.18.1.9", AF_INET), entry("eth0", "FE80::1%eth0", AF_INET6)},
       true,
       "eth0: 198.18.1.9"},
      {"only a link-local address",
       {entry("eth0", "fe80::71%eth0", AF_INET6)},
       true,
       localizedString("device_check_no_wifi")},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto interfaces = c.interfaces;
    net::NetworkInterfaces::setListProviderForTesting([interfaces] { return std::optional(interfaces); });
    services::WifiNetworkNames::setShared(c.desktopNames ? std::make_shared<FakeNames>() : nullptr);
    screen_->tableView->reloadData();
    settle();
    auto row = std::dynamic_pointer_cast<WiFiCell>(screen_->tableView->cellForRow({0, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->textView->text(), c.shown);
    EXPECT_EQ(row->textView->text().find("fe80"), std::string::npos);
  }
}

}  // namespace
