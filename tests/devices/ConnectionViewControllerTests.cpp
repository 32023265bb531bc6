/*
 * Drives the connection check screen with scripted SSDP messages and checks what it lists, how the
 * devices are grouped into sections, and how discovery is paused and handed back. Most tests call
 * open(), move time past the first second so that the screen's own search is running, then feed
 * deliver() and describe() and read the groups and table rows. Two fake explorers record calls
 * separately: one belongs to the control point that the rest of the app would use, the other to
 * the screen. Rows are read after settle(), because a change to the groups and the table showing
 * it are separate steps.
 */
#include "app/devices/ConnectionViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/DeviceCell.h"
#include "app/Views/NavigationController.h"
#include "app/Views/PhotoCell.h"
#include "app/Views/ProgressCell.h"
#include "app/Views/TextCell.h"
#include "app/Views/WiFiCell.h"
#include "app/browse/HomeViewController.h"
#include "app/devices/DetailViewController.h"
#include "app/help/WebViewController.h"
#include "app/streaming/CastRenderer.h"
#include "components/support/FDTicketListViewController.h"
#include "platform/foundation/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "tests/devices/DeviceScreensFixture.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"

namespace {

using devicescreens::announcement;
using devicescreens::castRenderer;
using devicescreens::describe;
using devicescreens::FakeExplorer;
using devicescreens::kRendererType;
using devicescreens::kServerType;
using Groups = std::vector<size_t>;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // the loopback description server

// Holds one screen with its control point. Both explorers are handed over as unique_ptr, so the
// fixture keeps raw pointers to them only to script and inspect them.
class ConnectionCheckTest : public devicescreens::DeviceScreenTest {
 protected:
  void TearDown() override {
    // The screen goes first because it was built with the control point, and both go before the
    // base fixture takes down what they ran on.
    screen_.reset();
    controlPoint_.reset();
    DeviceScreenTest::TearDown();
  }

  // The screen as its callers show it: full screen at the root of its navigation controller.
  void open() {
    auto mainExplorer = std::make_unique<FakeExplorer>();
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
    mainExplorer_ = mainExplorer.get();
    controlPoint_ = UPnPControlPoint::make(std::move(mainExplorer));
    auto explorer = std::make_unique<FakeExplorer>();
    explorer_ = explorer.get();
    // The screen gets its own explorer beside the shared control point, so a call recorded by one
    // can't be mistaken for a call on the other.
    screen_ = std::make_shared<ConnectionViewController>(controlPoint_, std::move(explorer));
    auto navigation = NavigationController::withRoot(screen_);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root_->present(navigation, false);
    settle();
  }

  // Sections as "title: rows", the status section as "status: N".
  std::vector<std::string> sections() {
    // Settling here means that callers can compare sections right after a delivery or a
    // description without settling themselves.
    settle();
    auto& table = *screen_->tableView;
    std::vector<std::string> shown;
    for (int section = 0; section < table.numberOfSections(); ++section) {
      std::string title = "status";
      // Section 0 is named by position and its header is not asked for. For the others the title
      // is the text of the header's first subview, and "-" stands for a header with no subview or
      // with something other than a label there. The help section therefore reads "-: 2".
      if (section > 0) {
        auto header = screen_->viewForHeader(table, section);
        auto label = header->subviews().empty() ? nullptr : std::dynamic_pointer_cast<ui::Label>(header->subviews()[0]);
        title = label ? label->text() : "-";
      }
      shown.push_back(title + ": " + std::to_string(table.numberOfRows(section)));
    }
    return shown;
  }

  // Takes the id without its prefix, so listed("tv") looks for "uuid:tv". It gives null when the
  // screen has not listed such a device, and the tests pass the result straight to describe(), so
  // the announcement has to be delivered first.
  SSDPDevicePtr listed(const std::string& uuid) {
    for (const auto& device : screen_->devices()) {
      if (device->uuid() == "uuid:" + uuid) return device;
    }
    return nullptr;
  }

  // A scan ends about 10.2 s after its refresh, so 10.3 s is enough even when called directly
  // after open(). Most tests have already used one second by then.
  void finishScan() { advance(10.3); }

  std::shared_ptr<UPnPControlPoint> controlPoint_;
  FakeExplorer* mainExplorer_ = nullptr;
  // Not owned: this one lives as long as the screen and mainExplorer_ as long as the control
  // point. After screen_.reset() explorer_ must not be read any more.
  FakeExplorer* explorer_ = nullptr;
  std::shared_ptr<ConnectionViewController> screen_;
};

TEST_F(ConnectionCheckTest, PausesDiscoveryWhileOpenAndHandsItBackAfterDone) {
  open();
  // Pausing shows in two places: the control point reports itself disabled, and its explorer was
  // detached and stopped without a later "attach" or "explore".
  EXPECT_FALSE(controlPoint_->isEnable());
  EXPECT_EQ(mainExplorer_->calls, (std::vector<std::string>{"detach", "stop"})) << "paused, not restarted";

  // The own search starts 1 s after the refresh, and only then.
  advance(0.99);
  EXPECT_EQ(explorer_->calls, (std::vector<std::string>{"detach", "stop"}));
  // Time since the refresh goes from 0.99 s to 1.01 s, so these two checks pin the start to the
  // one-second mark from both sides.
  advance(0.02);
  EXPECT_EQ(explorer_->calls, (std::vector<std::string>{"detach", "stop", "attach", "explore ssdp:all"}));
  EXPECT_NE(log().find("startExploring true"), std::string::npos);

  // Emptied so that the lists compared below hold only what closing causes.
  mainExplorer_->calls.clear();
  explorer_->calls.clear();
  screen_->onDone();
  advance(0.5);  // the dismissal's animation
  // The control point counts as enabled as soon as the screen has closed, although its explorer
  // has not been called yet. The restart follows in two delayed steps.
  EXPECT_TRUE(controlPoint_->isEnable());
  EXPECT_EQ(explorer_->calls, (std::vector<std::string>{"detach", "stop"}));
  EXPECT_FALSE(root_->presentedViewController()) << "the navigation controller is dismissed";
  screen_.reset();  // closing releases the screen; the restart must not need it

  // This brings the time since onDone() to 0.99 s, and the next step to 1.01 s. The explorer is
  // attached in between, and the search itself goes out within the second after that.
  advance(0.49);
  EXPECT_TRUE(mainExplorer_->calls.empty());
  advance(0.02);
  EXPECT_EQ(mainExplorer_->calls, (std::vector<std::string>{"attach"})) << "the control point's own restart";
  advance(1.0);
  EXPECT_EQ(mainExplorer_->calls, (std::vector<std::string>{"attach", "explore ssdp:all"}));
  EXPECT_TRUE(controlPoint_->timer().isRunning());
}

// At a tablet's size the check fills the window and its back arrow, tapped, closes it.
TEST_F(ConnectionCheckTest, OnATabletItFillsTheWindowAndItsBackArrowClosesIt) {
  const graphics::Size tablet{1024, 768};
  // The screen and the window both take the new size before open(), so the check is laid out at
  // 1024 by 768 from the start and not resized afterwards.
  ui::Screen::main().setSize(tablet);
  ui::resizeWindow(window_, tablet);
  open();
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(root_->presentedViewController());
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->view()->frame(), window_->bounds());
  const auto& left = navigation->navigationBar()->leftItemViews();
  ASSERT_FALSE(left.empty());
  const auto back = left.front();
  // Tapping the middle of the arrow, where the user would, also covers the link from the bar item
  // to closing, which a direct call of onDone() would skip.
  touches_->tap(back->convertPoint({back->bounds().size.width / 2, back->bounds().size.height / 2}, nullptr));
  advance(0.5);
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_TRUE(controlPoint_->isEnable()) << "discovery handed back";
}

TEST_F(ConnectionCheckTest, ClosingWithinTheFirstSecondStartsNoSearch) {
  open();
  // Half a second in, the search is still pending. Waiting three more seconds goes well past the
  // moment it was due, so a start that had not been cancelled would show in the calls.
  advance(0.5);
  screen_->onDone();
  advance(3);
  EXPECT_EQ(std::count(explorer_->calls.begin(), explorer_->calls.end(), "explore ssdp:all"), 0);
  // The fixture still holds the screen, so its explorer can be read after closing. It must have no
  // delegate left to report to.
  EXPECT_FALSE(explorer_->hasDelegate());
}

TEST_F(ConnectionCheckTest, ProgressClimbsInHundredthsForAboutTenSeconds) {
  open();
  EXPECT_TRUE(screen_->isScanning());
  EXPECT_EQ(sections(), (std::vector<std::string>{"status: 2", "-: 2"})) << "Wi-Fi, progress and help rows";
  auto bar = [&] {
    auto cell = std::dynamic_pointer_cast<ProgressCell>(screen_->tableView->cellForRow({0, 1}));
    // The fallback of -1 can't equal an expected value, since those start at 0 and grow, so a
    // missing progress row fails the comparison at once.
    return cell ? cell->progressBar->progress() : -1.0f;
  };

  // The bar shows the value before each tick's step, in the same float arithmetic.
  float expected = 0;
  // Tick 1 shows 0, tick 2 one step, and tick 101 a hundred steps. The expected value is built by
  // repeated addition because tick * kProgressStep can round differently, and the comparison is
  // exact.
  for (int tick = 1; tick <= 101; ++tick) {
    advance(ConnectionViewController::kTickInterval);
    ASSERT_EQ(bar(), expected) << "tick " << tick;
    expected += ConnectionViewController::kProgressStep;
    ASSERT_TRUE(screen_->isScanning()) << "tick " << tick;
  }
  // The stored value passes 1 on tick 101, yet the scan is still running then. The following tick
  // finds it above 1, ends the scan and resets it to 0.
  EXPECT_GT(screen_->progress(), 1.0f);
  advance(ConnectionViewController::kTickInterval);  // about 10.2 s after the refresh
  EXPECT_FALSE(screen_->isScanning());
  EXPECT_EQ(screen_->progress(), 0.0f);
  EXPECT_TRUE(screen_->navigationItem()->rightBarButtonItem()->isEnabled());
  // During the scan an empty list says nothing. Only at the end does a section with one text row
  // come in between status and help, which moves the help rows from section 1 to section 2.
  EXPECT_EQ(sections(), (std::vector<std::string>{"status: 2", "-: 1", "-: 2"})) << "the no-devices line appears";
  EXPECT_TRUE(std::dynamic_pointer_cast<TextCell>(screen_->tableView->cellForRow({1, 0})));
  EXPECT_EQ(std::dynamic_pointer_cast<TextCell>(screen_->tableView->cellForRow({1, 0}))->textView->text(),
            localizedString("check_details_no_devices"));
  EXPECT_TRUE(std::dynamic_pointer_cast<WiFiCell>(screen_->tableView->cellForRow({0, 0})));
  EXPECT_EQ(screen_->tableView->cellForRow({0, 0})->separatorInset()->left, 20000);
}

// The end of the scan empties the progress row but keeps it: the device and help rows under it
// stay where the user sees them, and the bar shows only while a scan runs.
TEST_F(ConnectionCheckTest, TheRowsKeepTheirPlaceWhenTheScanEnds) {
  open();
  advance(1.0);
  explorer_->deliver(announcement("tv"));
  // With a device listed, the no-devices line does not appear at the end. The same three rows
  // exist before and after, so their positions can be compared one to one.
  describe(listed("tv"), kRendererType, "Living Room TV");
  settle();
  auto& table = *screen_->tableView;
  // Collects the top edge of each row below the status section. If the progress row changed its
  // height or vanished, all these values would shift.
  const auto places = [&] {
    std::vector<double> tops;
    for (int section = 1; section < table.numberOfSections(); ++section) {
      for (int row = 0; row < table.numberOfRows(section); ++row) tops.push_back(table.rectForRow({section, row}).origin.y);
    }
    return tops;
  };
  // Looks the cell up anew each time, since a reload may put another cell in that row. The result
  // is null when the row holds no progress cell.
  const auto bar = [&] {
    auto cell = std::dynamic_pointer_cast<ProgressCell>(table.cellForRow({0, 1}));
    return cell ? cell->progressBar : nullptr;
  };
  ASSERT_TRUE(bar());
  EXPECT_FALSE(bar()->isHidden()) << "the bar shows while the scan runs";
  const auto during = places();
  ASSERT_EQ(during.size(), 3u) << "the renderer and the two help rows";

  finishScan();
  ASSERT_FALSE(screen_->isScanning());
  EXPECT_EQ(places(), during) << "the rows moved when the progress bar ended";
  ASSERT_TRUE(bar());
  EXPECT_TRUE(bar()->isHidden()) << "no bar after the scan";

  screen_->onRefresh();
  settle();
  ASSERT_TRUE(bar());
  EXPECT_FALSE(bar()->isHidden()) << "a new scan shows the bar again";
}

TEST_F(ConnectionCheckTest, MessagesMakeOneEntryPerDeviceInItsGroup) {
  open();
  advance(1.0);
  struct Message {
    const char* name;
    SSDPHeaders headers;
  };
  SSDPHeaders noUuid = announcement("x");
  // Replaces the whole USN, so no "uuid:" part is left from which a device id could be read.
  noUuid["usn"] = "device-without-id::upnp:rootdevice";
  SSDPHeaders excluded = announcement("old-stack");
  excluded["server"] = "WINDOWS, UPnP/1.0, MicroStack/1.0.1";
  SSDPHeaders service = announcement("svc");
  // Both the USN and the NT name a service here. The message has a proper uuid, so it is turned
  // away for being about a service and not for lacking an id.
  service["usn"] = "uuid:svc::urn:schemas-upnp-org:service:AVTransport:1";
  service["nt"] = "urn:schemas-upnp-org:service:AVTransport:1";
  const Message messages[] = {
      {"tv", announcement("tv")},     {"tv again", announcement("tv")},
      {"nas", announcement("nas")},   {"goodbye of a device never seen", announcement("gone", "ssdp:byebye")},
      {"no uuid in the USN", noUuid}, {"an excluded stack", excluded},
      {"not a root device", service},
  };
  // Seven messages go in and two entries come out: "tv" once despite its repeat, and "nas". The
  // other four leave no trace in the list.
  for (const Message& message : messages) ASSERT_TRUE(explorer_->deliver(message.headers)) << message.name;
  ASSERT_EQ(screen_->devices().size(), 2u);
  EXPECT_EQ(screen_->devices()[0]->uuid(), "uuid:tv");
  // The groups hold positions in devices(), not the devices themselves: 0 is "tv" and 1 is "nas".
  EXPECT_EQ(screen_->unknwons(), (Groups{0, 1})) << "nothing is described yet";
  EXPECT_EQ(sections(), (std::vector<std::string>{"status: 2", "Devices without description: 2", "-: 2"}));

  // A listed device that says goodbye stays listed, greyed.
  explorer_->deliver(announcement("nas", "ssdp:byebye"));
  EXPECT_EQ(screen_->devices().size(), 2u);
  // The goodbye is written into the record already listed, so its "nts" changes while its place
  // and the length of the list stay the same.
  EXPECT_EQ(listed("nas")->properties.get("nts"), "ssdp:byebye");
}

TEST_F(ConnectionCheckTest, DescriptionsSortDevicesIntoGroupsAndSections) {
  open();
  advance(1.0);
  // The order of delivery fixes the positions used below: tv 0, box 1, nas 2, router 3, silent 4.
  for (const char* uuid : {"tv", "box", "nas", "router", "silent"}) explorer_->deliver(announcement(uuid));
  describe(listed("box"), "urn:schemas-upnp-org:device:MediaRenderer:2", "Set-top box");
  describe(listed("router"), "urn:schemas-upnp-org:device:InternetGatewayDevice:1", "Router");
  describe(listed("nas"), kServerType, "NAS");
  settle();
  EXPECT_EQ(screen_->renders(), (Groups{1}));
  EXPECT_EQ(screen_->servers(), (Groups{2}));
  EXPECT_EQ(screen_->others(), (Groups{3}));
  EXPECT_EQ(screen_->unknwons(), (Groups{0, 4}));
  // A group gets a section only when it has members, so section numbers depend on what has been
  // found. The earlier test with no description had three sections; here there are six.
  EXPECT_EQ(sections(), (std::vector<std::string>{"status: 2", "Play-to devices: 1", "Media servers: 1",
                                                  "Other UPnP devices: 1", "Devices without description: 2", "-: 2"}));
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "FoundRender"), 0) << "re-sorting logs no event";

  // The row of the renderer moves when the list is rebuilt.
  describe(listed("tv"), kRendererType, "Living Room TV");
  settle();
  // A group keeps the order in which devices were sorted into it, not the order of the list. The
  // box was described first, so row 1 of section 1 leads to renders()[1], which is 0, the TV.
  EXPECT_EQ(screen_->renders(), (Groups{1, 0}));
  EXPECT_EQ(screen_->deviceAt({1, 1}), listed("tv"));
  auto row = std::dynamic_pointer_cast<DeviceCell>(screen_->tableView->cellForRow({1, 1}));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->textView->text(), "Living Room TV");

  // A described record that is no longer waiting is not sorted again.
  describe(listed("tv"), kServerType, "Living Room TV");
  settle();
  // The TV is described again as a server but stays with the renderers, because sorting takes
  // devices only out of the waiting group.
  EXPECT_EQ(screen_->servers(), (Groups{2}));

  finishScan();
  EXPECT_EQ(sections(), (std::vector<std::string>{"status: 2", "Play-to devices: 2", "Media servers: 1",
                                                  "Other UPnP devices: 1", "Devices without description: 1", "-: 2"}));
}

TEST_F(ConnectionCheckTest, EmbeddedDevicesOfADescriptionAreListed) {
  open();
  advance(1.0);
  explorer_->deliver(announcement("hub"));
  // This record is never announced to the explorer. It reaches the screen only through describe(),
  // as a device nested in the hub's description would.
  auto embedded = SSDPDevice::make({{"usn", "uuid:hub-renderer::urn:schemas-upnp-org:device:MediaRenderer:1"}});
  describe(embedded, kRendererType, "Hub speaker");
  settle();
  ASSERT_EQ(screen_->devices().size(), 2u);
  EXPECT_EQ(screen_->devices()[1], embedded);
  // The new entry has its type already, so it goes straight to the renderers at position 1, while
  // the hub at position 0 has no description yet. Unlike a device sorted out of the waiting group,
  // it logs "FoundRender".
  EXPECT_EQ(screen_->renders(), (Groups{1}));
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "FoundRender"), 1);

  // A record that is not a fresh description is not ours to list.
  auto stranger = SSDPDevice::make({{"usn", "uuid:elsewhere::upnp:rootdevice"}});
  // set() takes the value first and the key second, so this stores "protocolInfo" under
  // "updateInfo".
  stranger->properties.set("protocolInfo", "updateInfo");
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, stranger);
  settle();
  EXPECT_EQ(screen_->devices().size(), 2u);
}

TEST_F(ConnectionCheckTest, CastReceiversJoinTheRenderersOnlyThroughTheirOwnId) {
  open();
  advance(1.0);
  // Two TVs seen over SSDP; one of them is also the cast receiver "f1e2d3c4".
  explorer_->deliver(announcement("0a1b-f1e2d3c4-99"));
  explorer_->deliver(announcement("5566-7788"));
  explorer_->deliver(announcement("abcd-0000"));
  auto receiver = castRenderer("f1e2d3c4", "Bedroom TV");
  auto nameless = castRenderer("", "Receiver without id");
  // The receiver without an id stands first on purpose. If an empty id counted as contained in a
  // uuid, it would be found before the real one, and both TVs would become renderers.
  DataModel::shared().devices = {nameless, receiver};

  // Matched while re-sorting: its type becomes "Chromecast".
  describe(listed("0a1b-f1e2d3c4-99"), "urn:dial-multiscreen-org:device:dial:1", "Bedroom TV");
  describe(listed("5566-7788"), "urn:dial-multiscreen-org:device:dial:1", "Kitchen TV");
  settle();
  EXPECT_EQ(screen_->renders(), (Groups{0}));
  EXPECT_EQ(screen_->others(), (Groups{1})) << "an empty receiver id matches nothing";
  EXPECT_EQ(listed("0a1b-f1e2d3c4-99")->properties.get("deviceType"), "Chromecast");

  // Matched when the receiver is found later: it moves, keeping its type.
  auto kitchen = castRenderer("55667788", "Kitchen TV");
  foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, BADevicePtr(kitchen));
  foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, BADevicePtr(nameless));
  settle();
  // Position 1 has moved from the others to the renderers. The receiver without an id was posted
  // as well and moved nothing.
  EXPECT_EQ(screen_->renders(), (Groups{0, 1}));
  EXPECT_TRUE(screen_->others().empty());
  EXPECT_EQ(listed("5566-7788")->properties.get("deviceType"), "urn:dial-multiscreen-org:device:dial:1");

  // A device still waiting for its description is left to the re-sorting.
  auto waiting = castRenderer("abcd0000", "Den TV");
  foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, BADevicePtr(waiting));
  settle();
  // The id "abcd0000" does match the device at position 2, but that one has no description yet and
  // so stays where it is.
  EXPECT_EQ(screen_->unknwons(), (Groups{2}));

  EXPECT_FALSE(castRendererMatching(""));
  // The lookup accepts the uuid with its "uuid:" prefix, as the records store it. An empty uuid
  // finds no receiver.
  EXPECT_EQ(castRendererMatching("uuid:0a1b-f1e2d3c4-99"), receiver);
}

TEST_F(ConnectionCheckTest, RealDescriptionMovesTheDeviceOutOfTheWaitingGroup) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/tv.xml",
               testsupport::FixtureResponse::text(
                   200,
                   "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                   "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
                   "<friendlyName>Hall TV</friendlyName><UDN>uuid:hall</UDN></device></root>",
                   "text/xml"));
  open();
  advance(1.0);
  // The location is the only thing the screen is given. It has to fetch the description itself,
  // since this test never calls describe().
  explorer_->deliver(announcement("hall", "ssdp:alive", server.url("/tv.xml")));
  EXPECT_EQ(screen_->unknwons(), (Groups{0}));
  // Waits on the group and not for a fixed time, because the answer comes over a real socket.
  // kWait only limits how long a failure takes.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !screen_->renders().empty(); }, kWait));
  EXPECT_EQ(screen_->renders(), (Groups{0}));
  EXPECT_TRUE(screen_->unknwons().empty());
  settle();
  auto row = std::dynamic_pointer_cast<DeviceCell>(screen_->tableView->cellForRow({1, 0}));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->textView->text(), "Hall TV");
}

TEST_F(ConnectionCheckTest, RowsOpenTheDetailTheStickPageAndTheFeedback) {
  SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram = true;
  open();
  advance(1.0);
  explorer_->deliver(announcement("tv"));
  describe(listed("tv"), kRendererType, "Living Room TV");
  finishScan();
  // Asserted and not just expected, because the taps below use fixed section numbers: 1 for the
  // renderer and 2 for help.
  ASSERT_EQ(sections(), (std::vector<std::string>{"status: 2", "Play-to devices: 1", "-: 2"}));

  auto help = std::dynamic_pointer_cast<PhotoCell>(screen_->tableView->cellForRow({2, 0}));
  ASSERT_TRUE(help);
  EXPECT_EQ(help->titleView->text(), localizedString("try_streaming_hardware"));
  EXPECT_EQ(help->accessoryType(), ui::TableViewCellAccessoryType::none);

  std::vector<SSDPDevicePtr> demoDevices;
  // Records the device instead of starting playback. It is set before the row is tapped so that
  // the detail can take it over, and it refers to a local vector, so it must not be called after
  // this test.
  screen_->demoOpener = [&](ui::ViewController&, const MediaNodePtr&, const SSDPDevicePtr& device) {
    demoDevices.push_back(device);
  };
  tapRow(screen_->tableView, {1, 0});
  auto navigation = screen_->navigationController();
  auto detail = std::dynamic_pointer_cast<DetailViewController>(navigation->topViewController());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->device, listed("tv"));
  ASSERT_TRUE(detail->demoOpener) << "the detail plays its demo files through the check's opener";
  // Calling the detail's opener fills demoDevices, which proves that it is the one set on the
  // check above.
  detail->demoOpener(*detail, nullptr, detail->device);
  EXPECT_EQ(demoDevices, std::vector<SSDPDevicePtr>{listed("tv")});
  detail->onDone();
  // Lets the return to the check finish, so that the next tap meets its table and not the
  // detail's.
  advance(0.5);

  tapRow(screen_->tableView, {2, 0});
  auto page = std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
  ASSERT_TRUE(page);
  auto web = std::dynamic_pointer_cast<WebViewController>(page->topViewController());
  ASSERT_TRUE(web && web->url);
  // The address holds a language placeholder that must be filled in before the page opens; here it
  // becomes "enu".
  EXPECT_EQ(web->url->absoluteString().find("[lang]"), std::string::npos);
  EXPECT_NE(web->url->absoluteString().find("/enu/"), std::string::npos);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "NetWork_Stick"), 1);
  // The stick page has to be gone before the feedback is opened, since both are presented by the
  // same screen.
  page->dismiss(false);
  settle();

  tapRow(screen_->tableView, {2, 1});
  auto tickets = std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
  ASSERT_TRUE(tickets);
  EXPECT_TRUE(std::dynamic_pointer_cast<FDTicketListViewController>(tickets->viewControllers().front()));
}

TEST_F(ConnectionCheckTest, BecomingActiveOnAnotherNetworkStartsAFreshScan) {
  open();
  advance(1.0);
  explorer_->deliver(announcement("tv"));
  finishScan();
  ASSERT_FALSE(screen_->isScanning());

  // The fake still reports an unchanged network, so becoming active must keep the list and not
  // start a scan.
  foundation::NotificationCenter::defaultCenter().post(foundation::kApplicationDidBecomeActiveNotification);
  settle();
  EXPECT_EQ(screen_->devices().size(), 1u) << "same network: nothing changes";

  explorer_->networkChanged = true;
  foundation::NotificationCenter::defaultCenter().post(foundation::kApplicationDidBecomeActiveNotification);
  settle();
  EXPECT_TRUE(screen_->devices().empty());
  // The list empties and the scan counts as running at once, but the explorer stays closed for
  // another second, just as after opening.
  EXPECT_TRUE(screen_->isScanning());
  EXPECT_FALSE(explorer_->open) << "the old search is closed";
  advance(1.0);
  EXPECT_TRUE(explorer_->open);
}

TEST_F(ConnectionCheckTest, HomeScreenOpensTheCheckOverItselfWithItsControlPoint) {
  auto home = HomeViewController::make();
  // Only the control point gets a fake. screen_ and the explorer pointers stay null in this test,
  // so the fixture's helpers that use them can't be called.
  controlPoint_ = UPnPControlPoint::make(std::make_unique<FakeExplorer>());
  home->setControlPoint(controlPoint_);
  ui::setRootViewController(window_, NavigationController::withRoot(home));
  settle();
  // No time passes in this test: the screen's own explorer here is the real one.
  home->showConnectionCheck();
  settle();
  auto presented = std::dynamic_pointer_cast<ui::NavigationController>(home->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  auto check = std::dynamic_pointer_cast<ConnectionViewController>(presented->topViewController());
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->demoOpener) << "its playback tests open the player";
  // The pause shows that the check was given this very control point, as nothing else here
  // disables it.
  EXPECT_FALSE(controlPoint_->isEnable());
  // Closed without animation, so the test ends without having to move time on.
  presented->dismiss(false);
  settle();
}

}  // namespace
