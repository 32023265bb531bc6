/*
 * Checks the detail screen of one device: which property rows and sections a record leads to, and
 * what its compatibility and playback rows open. Each test builds a record, sets what it needs and
 * passes it to open(), then reads the table through propertyRows(). The screen keeps the same
 * record as the test, so a description that arrives later, over HTTP or through describe(),
 * changes the rows of the screen already open. The playback tests cover the demo items as well as
 * the two ways in which the preview opens, on a phone and on a tablet.
 */
#include "app/devices/DetailViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/InfoCell.h"
#include "app/Views/NavigationController.h"
#include "app/Views/PropertyCell.h"
#include "app/Views/TextCell.h"
#include "app/devices/CommonCell.h"
#include "app/devices/FormatInfoViewController.h"
#include "app/devices/ProtocolInfoViewController.h"
#include "app/model/DemoThumbFactory.h"
#include "app/model/LocalFileItem.h"
#include "app/playback/PreviewViewController.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "tests/devices/DeviceScreensFixture.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"

namespace {

using devicescreens::castRenderer;
using devicescreens::kRendererType;
using devicescreens::kServerType;
using Rows = std::vector<std::string>;
using testsupport::FixtureResponse;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // the loopback device

// Declares a single service whose control address is relative. The formats screen can work only if
// "/ctl/cm" is joined to the address from which this description was loaded.
const std::string kDescription =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
    "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
    "<friendlyName>Living Room TV</friendlyName><manufacturer>Northwind Electronics</manufacturer>"
    "<modelName>NW-55 Smart Television with a rather long model name</modelName><modelNumber>55X900</modelNumber>"
    "<UDN>uuid:living</UDN><serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>/cm.xml</SCPDURL>"
    "<controlURL>/ctl/cm</controlURL><eventSubURL>/evt/cm</eventSubURL></service></serviceList></device></root>";

// The Sink lists three formats of two MIME types, image/jpeg twice and video/mp4 once. The formats
// screen is expected to make two sections of them.
const std::string kProtocolInfoAnswer =
    "<?xml version=\"1.0\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:GetProtocolInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"><Source></Source>"
    "<Sink>http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG,"
    "http-get:*:video/mp4:*</Sink></u:GetProtocolInfoResponse></s:Body></s:Envelope>";

class DeviceDetailTest : public devicescreens::DeviceScreenTest {
 protected:
  void TearDown() override {
    navigation_.reset();
    screen_.reset();
    DeviceScreenTest::TearDown();
  }

  // Shows the detail on top of an empty screen, as a pushed screen with something to go back to.
  // It can be called again within a test, but the earlier navigation controller must be dismissed
  // first, because root_ presents one at a time.
  void open(const SSDPDevicePtr& device) {
    screen_ = std::make_shared<DetailViewController>();
    screen_->device = device;
    // Set before the push. A test that wants no opener clears it after open().
    screen_->demoOpener = &PreviewViewController::openDemo;
    navigation_ = NavigationController::withRoot(std::make_shared<ui::ViewController>());
    root_->present(navigation_, false);
    settle();
    navigation_->push(screen_, false);
    settle();
  }

  // "title = value" for each property row, "compatibility" for the formats row.
  Rows propertyRows() {
    settle();
    Rows rows;
    auto& table = *screen_->tableView;
    for (int row = 0; row < table.numberOfRows(1); ++row) {
      // A table has cells only for rows near the visible part, so each row is scrolled in and laid
      // out before its cell is asked for. Without this, a row outside the window would give null
      // and be missing from the result.
      table.scrollToRow({1, row}, ui::TableViewScrollPosition::middle, false);
      window_->layoutIfNeeded();
      auto cell = table.cellForRow({1, row});
      if (auto property = std::dynamic_pointer_cast<PropertyCell>(cell)) {
        rows.push_back(property->titleView->text() + " = " + property->valueView->text());
      } else if (auto text = std::dynamic_pointer_cast<TextCell>(cell)) {
        // A text row other than the compatibility one becomes "?", so an unexpected row fails the
        // comparison instead of being dropped.
        rows.push_back(text->textView->text() == localizedString("device_compatibility") ? "compatibility" : "?");
      }
    }
    return rows;
  }

  bool hudShown(const ui::ViewControllerPtr& screen) {
    auto hud = ui::ProgressHUD::HUDForView(screen->view());
    // A HUD that has been told to hide can stay in the view while it fades, so finding one is not
    // enough.
    return hud && !hud->hasFinished();
  }

  std::shared_ptr<DetailViewController> screen_;
  std::shared_ptr<ui::NavigationController> navigation_;
};

TEST_F(DeviceDetailTest, RendererFillsInFromItsRealDescriptionAndOpensItsFormats) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/desc.xml", FixtureResponse::text(200, kDescription, "text/xml"));
  server.route("POST", "/ctl/cm", FixtureResponse::text(200, kProtocolInfoAnswer, "text/xml"));
  auto device = SSDPDevice::make({{"usn", "uuid:living::upnp:rootdevice"},
                                  {"location", server.url("/desc.xml")},
                                  {"remoteHost", "127.0.0.1"},
                                  {"nts", "ssdp:alive"}});
  open(device);
  EXPECT_EQ(screen_->navigationItem()->title(), "127.0.0.1");
  // The record has an address but no type, name or error yet. The property section exists without
  // rows, and the playback section is absent, which makes two sections.
  EXPECT_TRUE(propertyRows().empty());
  EXPECT_TRUE(hudShown(screen_)) << "nothing known yet";
  EXPECT_EQ(screen_->tableView->numberOfSections(), 2);

  // The download starts only here, after the empty state has been checked, so a fast answer can't
  // fill the rows too early.
  device->getDescription(false);
  ASSERT_TRUE(dispatch::main().runUntil([&] { return device->properties.contains("deviceType"); }, kWait));
  settle();
  // Gives the HUD time to fade out after the rows have come in.
  advance(0.5);
  EXPECT_FALSE(hudShown(screen_));
  // The type is shortened for display: "urn:schemas-upnp-org:device:MediaRenderer:1" is shown as
  // "MediaRenderer". The long model name must come through in full.
  EXPECT_EQ(propertyRows(),
            (Rows{"Manufacturer = Northwind Electronics", "Name = Living Room TV", "Type = MediaRenderer",
                  "Model name = NW-55 Smart Television with a rather long model name", "Model number = 55X900",
                  "compatibility"}));
  auto header = std::dynamic_pointer_cast<InfoCell>(screen_->tableView->cellForRow({0, 0}));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->textView->text(), "Living Room TV");
  EXPECT_EQ(header->ipView->text(), localizedString("device_connected"));

  // The third section holds the playback rows and appears once the record is known to be a
  // renderer.
  ASSERT_EQ(screen_->tableView->numberOfSections(), 3);
  Rows demos;
  for (int row = 0; row < 3; ++row) {
    screen_->tableView->scrollToRow({2, row}, ui::TableViewScrollPosition::middle, false);
    window_->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<CommonCell>(screen_->tableView->cellForRow({2, row}));
    ASSERT_TRUE(cell);
    demos.push_back(cell->titleView->text());
    EXPECT_TRUE(cell->iconView->image()) << cell->titleView->text();
  }
  EXPECT_EQ(demos, (Rows{"Demo Photo.jpg", "Demo Video.mp4", "Demo Music.mp3"}));

  // The formats screen opens at once and fills in when the renderer has answered.
  tapRow(screen_->tableView, {1, 5});
  auto formats = std::dynamic_pointer_cast<ProtocolInfoViewController>(navigation_->topViewController());
  ASSERT_TRUE(formats);
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !formats->formatDict().empty(); }, kWait));
  settle();
  EXPECT_EQ(formats->tableView->numberOfSections(), 2);
  // The last request went to the control address from the description, so the formats came from
  // the renderer's own answer.
  ASSERT_EQ(server.requests().back().path, "/ctl/cm");
  // A missing header becomes an empty string, in which nothing is found, so the check fails
  // cleanly.
  EXPECT_NE(server.requests().back().header("SOAPAction").value_or("").find("GetProtocolInfo"), std::string::npos);
}

TEST_F(DeviceDetailTest, KindOfDeviceDecidesTheCompatibilityRowAndThePlaybackTest) {
  // This id belongs to the cast case below: without its dashes, the uuid "11-c0ff-ee42" contains
  // "c0ffee42".
  DataModel::shared().devices = {castRenderer("c0ffee42", "Bedroom TV")};
  struct Case {
    const char* name;
    std::string uuid;
    std::string type;
    Rows rows;
    int sections;
  };
  // The two extras are decided separately. A renderer gets both the compatibility row and the
  // playback section, the cast TV only the playback section, and the other two kinds neither.
  const Case cases[] = {
      {"renderer", "r", kRendererType, {"Name = Box", "Type = MediaRenderer", "compatibility"}, 3},
      {"media server", "s", kServerType, {"Name = Box", "Type = MediaServer"}, 2},
      {"other device",
       "o",
       "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
       {"Name = Box", "Type = InternetGatewayDevice"},
       2},
      {"cast TV", "11-c0ff-ee42", "Chromecast", {"Name = Box", "Type = Chromecast"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = SSDPDevice::make({{"usn", "uuid:" + c.uuid + "::upnp:rootdevice"}});
    device->properties.set(c.type, "deviceType");
    device->properties.set("Box", "friendlyName");
    // Each record carries an error as well as a type, and the expected rows have no place for the
    // error.
    device->properties.set("timed out", "error");
    open(device);
    EXPECT_EQ(propertyRows(), c.rows) << "no error row once the type is known";
    EXPECT_EQ(screen_->tableView->numberOfSections(), c.sections);
    // Clears the way for the next round, in which open() presents again from the same root.
    navigation_->dismiss(false);
    settle();
  }
}

TEST_F(DeviceDetailTest, DescriptionErrorShowsUntilTheTypeIsKnown) {
  auto device = SSDPDevice::make({{"usn", "uuid:broken::upnp:rootdevice"}});
  device->properties.set("connection refused", "error");
  open(device);
  EXPECT_EQ(propertyRows(), (Rows{"Error = connection refused"}));
  // An error ends the waiting just as a description does, so the HUD must not be up although the
  // type is still unknown.
  EXPECT_FALSE(hudShown(screen_));
  devicescreens::describe(device, kServerType, "Attic NAS");
  settle();
  // The screen was not reopened. The error row gives way to the properties as soon as the type is
  // there.
  EXPECT_EQ(propertyRows(), (Rows{"Name = Attic NAS", "Type = MediaServer"}));
}

TEST_F(DeviceDetailTest, PlaybackTestRowsUseTheDemoFiles) {
  struct Case {
    int row;
    BAItemType type;
    bool albumArt;
  };
  // The nodes are made by a static method, so no screen is opened here. Rows 0, 1 and 2 are photo,
  // video and music, in the order in which the playback section shows them.
  for (const Case& c : {Case{0, BAItemType::imageItem, false}, Case{1, BAItemType::videoItem, false},
                        Case{2, BAItemType::audioItem, true}}) {
    SCOPED_TRACE(c.row);
    auto node = DetailViewController::demoNode(c.row);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->item->type(), c.type);
    auto file = std::dynamic_pointer_cast<LocalFileItem>(node->item);
    ASSERT_TRUE(file);
    // Only the music item brings its own artwork; for the photo and the video the value must be
    // absent and not just empty.
    EXPECT_EQ(file->albumArt().has_value(), c.albumArt);
    if (c.albumArt) {
      EXPECT_EQ(*file->albumArt(), DemoThumbFactory::demoAudioArtworkPath());
    }
  }
}

TEST_F(DeviceDetailTest, APlaybackTestWithoutAnOpenerOpensNothing) {
  auto device = SSDPDevice::make({{"usn", "uuid:tv::upnp:rootdevice"}, {"remoteHost", "127.0.0.1"}});
  open(device);
  screen_->demoOpener = nullptr;
  // The record has no type, so the table does not show the playback section and there is no row to
  // tap. Calling the handler directly reaches it anyway.
  screen_->didSelectRow(*screen_->tableView, {2, 1});
  // Leaves time for something to open, as otherwise the two checks below could pass merely by
  // coming too early.
  advance(1.0);
  EXPECT_EQ(navigation_->topViewController(), screen_);
  EXPECT_EQ(navigation_->presentedViewController(), nullptr);
}

TEST_F(DeviceDetailTest, APlaybackTestOpensThePreviewOnThatRenderer) {
  for (const auto idiom : {foundation::UserInterfaceIdiom::phone, foundation::UserInterfaceIdiom::pad}) {
    const bool pad = idiom == foundation::UserInterfaceIdiom::pad;
    SCOPED_TRACE(pad ? "tablet" : "phone");
    // Set before open(), so the screen is built and the row handled under the same idiom.
    foundation::DeviceInfo::setIdiom(idiom);
    auto device = SSDPDevice::make({{"usn", "uuid:tv::upnp:rootdevice"}, {"remoteHost", "127.0.0.1"}});
    open(device);
    screen_->didSelectRow(*screen_->tableView, {2, 1});
    advance(1.0);
    std::shared_ptr<PreviewViewController> preview;
    // On a tablet the preview is pushed onto the detail's own navigation controller. On a phone it
    // comes in a new one presented over it, so it has to be looked for in different places.
    if (pad) {
      preview = std::dynamic_pointer_cast<PreviewViewController>(navigation_->topViewController());
    } else {
      auto presented = std::dynamic_pointer_cast<ui::NavigationController>(navigation_->presentedViewController());
      ASSERT_TRUE(presented);
      EXPECT_EQ(presented->modalTransitionStyle(), ui::ModalTransitionStyle::crossDissolve);
      preview = std::dynamic_pointer_cast<PreviewViewController>(presented->topViewController());
    }
    ASSERT_TRUE(preview);
    // The playlist holds just the chosen demo file, so the start index is 0 even though the tapped
    // row was row 1.
    ASSERT_EQ(preview->playlist.size(), 1u);
    EXPECT_EQ(preview->playlist[0]->item->type(), BAItemType::videoItem);
    EXPECT_EQ(preview->startIndex, 0);
    EXPECT_EQ(preview->destinationRender, device);
    if (pad) {
      // No back button of its own: the bar's, under the detail's empty back title, is the way back.
      EXPECT_FALSE(preview->navigationItem()->leftBarButtonItem());
      window_->layoutIfNeeded();
      const auto& back = navigation_->navigationBar()->backButton();
      ASSERT_FALSE(back->isHidden());
      EXPECT_GE(back->frame().size.width, 8) << "a back button the user can see and hit";
      touches_->tap(back->convertPoint({back->bounds().size.width / 2, back->bounds().size.height / 2}, nullptr));
      advance(1.0);
      EXPECT_EQ(navigation_->topViewController(), screen_);
    }
    // Dismissing from the root takes the detail away together with whatever was opened over it, so
    // one call serves both idioms.
    root_->dismiss(false);
    settle();
  }
  // The idiom is a global setting and would otherwise stay on tablet for tests that run later.
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
}

}  // namespace
