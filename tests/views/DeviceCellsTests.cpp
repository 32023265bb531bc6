/*
 * Checks the table cells for devices, properties and the Wi-Fi address: what configure puts into
 * labels and pictures, how long text wraps and which cells highlight. Devices are built in memory
 * by makeDevice, while their own icons come over HTTP from a fixture server, so the tests that
 * load one run the main queue until the picture appears or a time limit passes. The fixture clears
 * the shared picture cache and switches the shared text measurer to a fixed advance, so that fetch
 * counts and line breaks do not depend on earlier tests.
 */
#include "app/Views/DeviceCell.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/InfoCell.h"
#include "app/Views/PhotoCell.h"
#include "app/Views/ProgressCell.h"
#include "app/Views/PropertyCell.h"
#include "app/Views/TextCell.h"
#include "app/Views/WiFiCell.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/webimage/ImageCache.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Color;
using testsupport::FixtureResponse;

// The lookup returns an optional that is dereferenced while the program starts, so both colour
// names have to exist.
const Color kLabel = *graphics::namedColor("Label");
const Color kSecondary = *graphics::namedColor("SecondaryLabel");
constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // the icon server is on loopback

// Passing no deviceType makes a device that is not described yet, and no nts one that has sent no
// NOTIFY. The uuid also ends up in the name: "d1" gives "Den d1".
SSDPDevicePtr makeDevice(const std::string& uuid, std::optional<std::string> deviceType, std::optional<std::string> nts,
                         std::optional<std::string> icon = std::nullopt) {
  auto device = SSDPDevice::make({{"usn", "uuid:" + uuid + "::upnp:rootdevice"}, {"remoteHost", "198.18.0.7"}});
  device->properties.set(deviceType, "deviceType");
  device->properties.set(nts, "nts");
  device->properties.set(std::string("Den ") + uuid, "friendlyName");
  device->properties.set(icon, "icon");
  // The description came from this computer, where the fixture server serves the icons.
  device->properties.set(std::string("127.0.0.1"), "descriptionHost");
  return device;
}

// The named picture, as the cells load it.
graphics::Image named(const std::string& name) {
  return *graphics::Image::named(name);
}

// A missing picture counts as different, so this can be polled while an icon is still loading. The
// size is compared too, because 2 × 8 and 4 × 4 pictures of one colour have the same bytes.
bool samePixels(const std::optional<graphics::Image>& a, const graphics::Image& b) {
  return a && a->rgbaData() == b.rgbaData() && a->size() == b.size();
}

// A delay above 0 holds the answer back, which gives a test time to act while the request is under
// way.
FixtureResponse pngAnswer(const graphics::Image& image, double delay = 0) {
  auto bytes = image.pngData();
  FixtureResponse answer;
  answer.headers = {{"Content-Type", "image/png"}};
  answer.body.assign(bytes->begin(), bytes->end());
  answer.delaySeconds = delay;
  return answer;
}

class DeviceCellsTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    graphics::TextMeasurer::useFixedAdvance();
    // A picture cached by an earlier test would be shown without a request and upset the counts
    // taken from the server.
    webimage::ImageCache::shared().clearMemory();
  }
  void TearDown() override {
    advancedLogger.shutdown();
    AppTest::TearDown();
    // The measurer is shared by the whole process, so the fixed one is removed again for whatever
    // runs next.
    graphics::TextMeasurer::setCurrent(nullptr);
  }
  // Belongs to the fixture object, so each test starts with its own server, without routes and
  // with a request count of 0.
  testsupport::HttpFixtureServer server_;
};

TEST_F(DeviceCellsTest, ConnectedStateDecidesColoursPictureAndStatus) {
  // A device counts as connected when it has a deviceType and its nts is not exactly
  // "ssdp:byebye". The comparison is case-sensitive, and a missing nts does not count against it.
  struct Case {
    const char* name;
    std::optional<std::string> deviceType;
    std::optional<std::string> nts;
    bool connected;
  };
  const Case cases[] = {
      {"described and alive", "urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:alive", true},
      {"described, no NOTIFY yet", "urn:schemas-upnp-org:device:MediaServer:1", std::nullopt, true},
      {"said goodbye", "urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:byebye", false},
      {"farewell in another case is not one", "urn:schemas-upnp-org:device:MediaRenderer:1", "SSDP:BYEBYE", true},
      {"not described yet", std::nullopt, "ssdp:alive", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = makeDevice("d1", c.deviceType, c.nts);
    EXPECT_EQ(isDeviceConnected(*device), c.connected);
    const Color colour = c.connected ? kLabel : kSecondary;
    // A template picture is drawn in the tint colour, which greys out the icon of a device that is
    // not connected.
    const auto mode =
        c.connected ? graphics::ImageRenderingMode::automatic : graphics::ImageRenderingMode::alwaysTemplate;

    DeviceCell row;
    row.configure(*device);
    EXPECT_EQ(row.textView->text(), "Den d1");
    EXPECT_EQ(row.ipView->text(), "198.18.0.7");
    EXPECT_EQ(row.textView->textColor(), colour);
    EXPECT_EQ(row.accessoryType(), ui::TableViewCellAccessoryType::disclosureIndicator);
    ASSERT_TRUE(row.iconView->image());
    EXPECT_TRUE(samePixels(row.iconView->image(), named(device->deviceKindInfoKey())));
    EXPECT_EQ(row.iconView->image()->renderingMode(), mode);
    if (!c.connected) {
      // Checked for templates alone, since the tint has no effect on a picture drawn in its own
      // colours.
      EXPECT_EQ(row.iconView->tintColor(), kSecondary);
    }

    InfoCell header;
    header.configure(device);
    EXPECT_EQ(header.textView->text(), "Den d1");
    // The same kind of label serves two purposes: the row shows the address in it, the header the
    // connection state.
    EXPECT_EQ(header.ipView->text(), c.connected ? "Connected" : "Not connected");
    EXPECT_EQ(header.ipView->textColor(), colour);
    EXPECT_EQ(header.accessoryType(), ui::TableViewCellAccessoryType::none);
    EXPECT_EQ(header.iconView->image()->renderingMode(), mode);
    // The header refers to the device weakly; lock() succeeds here because the test still holds
    // it.
    EXPECT_EQ(header.device.lock(), device);
  }
}

TEST_F(DeviceCellsTest, OwnIconReplacesTheKindPictureOnlyFromWebAddresses) {
  const auto icon = graphics::Image::solid({48, 48}, Color{0.9, 0.2, 0.1, 1}, true);
  server_.route("GET", "/icon.png", pngAnswer(icon));
  struct Case {
    const char* name;
    std::string url;
    bool loaded;
  };
  const Case cases[] = {
      {"http", server_.url("/icon.png"), true},
      {"http in capitals", "HTTP" + server_.url("/icon.png").substr(4), true},
      {"a file on this computer", "file:///usr/share/pixmaps/debian-logo.png", false},
      {"another scheme", "ftp://127.0.0.1/icon.png", false},
  };
  // The number of requests expected so far: 1, 2, 2, 2 over the four cases. The first two
  // addresses differ in case and are therefore fetched separately.
  size_t fetched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetched += c.loaded ? 1 : 0;
    auto device = makeDevice("d2", "urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:alive", c.url);
    DeviceCell row;
    row.configure(*device);
    // Read before the queue runs, so this is what configure sets at once. The row is not blank
    // while the icon loads, or if it never does.
    EXPECT_TRUE(samePixels(row.iconView->image(), named(device->deviceKindInfoKey()))) << "the kind picture first";
    if (c.loaded) {
      EXPECT_TRUE(dispatch::main().runUntil([&] { return samePixels(row.iconView->image(), icon); }, kWait));
    } else {
      // Gives a wrongly started load the chance to change the picture before it is checked.
      dispatch::main().runUntilIdle();
      EXPECT_TRUE(samePixels(row.iconView->image(), named(device->deviceKindInfoKey())));
    }
    // Each web address is fetched once (the picture store keys by the address as written); no other is.
    EXPECT_EQ(server_.requestCount(), fetched);
  }
}

TEST_F(DeviceCellsTest, ReusedRowShowsTheNewDeviceAndDropsTheOldIcon) {
  const auto slowIcon = graphics::Image::solid({48, 48}, Color{0.1, 0.9, 0.1, 1}, true);
  // The 0.3 seconds leave time to hand the row over before the answer, and end well within the 1.0
  // second watched below.
  server_.route("GET", "/slow.png", pngAnswer(slowIcon, 0.3));
  auto first = makeDevice("tv", "urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:alive", server_.url("/slow.png"));
  auto second = makeDevice("nas", "urn:schemas-upnp-org:device:MediaServer:1", "ssdp:byebye");
  second->properties.set("Synology DiskStation", "modelName");

  DeviceCell row;
  row.configure(*first);
  // The row is reused only after the request has reached the server. Otherwise the load might not
  // have started, and the test would pass without a late answer.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return server_.requestCount() == 1; }, kWait));
  row.configure(*second);
  EXPECT_EQ(row.textView->text(), "Den nas");
  EXPECT_EQ(row.textView->textColor(), kSecondary);
  EXPECT_TRUE(samePixels(row.iconView->image(), named(second->deviceKindInfoKey())));

  // The first device's icon arrives after the row was given to the second: it must not show.
  EXPECT_FALSE(dispatch::main().runUntil([&] { return samePixels(row.iconView->image(), slowIcon); }, 1.0));
  EXPECT_TRUE(samePixels(row.iconView->image(), named(second->deviceKindInfoKey())));
}

TEST_F(DeviceCellsTest, WiFiRowShowsTheAddressOrTheNoWiFiLine) {
  WiFiCell row;
  row.configure(std::string("198.18.0.1"));
  EXPECT_EQ(row.textView->text(), "198.18.0.1");
  EXPECT_TRUE(samePixels(row.wifiView->image(), named("Info_wifi_enable")));
  // Configures the same row again, so the address and the picture of the connected state both have
  // to be replaced.
  row.configure(std::nullopt);
  EXPECT_EQ(row.textView->text(), "No Wi-Fi connection");
  EXPECT_TRUE(samePixels(row.wifiView->image(), named("Info_wifi_disable")));
}

TEST_F(DeviceCellsTest, OnlyRowsWithAnAccessoryHighlight) {
  struct Case {
    const char* name;
    std::shared_ptr<ui::TableViewCell> cell;
    // Wi-Fi, info and progress cells refuse highlighting and selection even with an accessory; the
    // others allow both.
    bool mayHighlight;  // with an accessory
  };
  const Case cases[] = {
      {"wifi", std::make_shared<WiFiCell>(), false},         {"info", std::make_shared<InfoCell>(), false},
      {"progress", std::make_shared<ProgressCell>(), false}, {"device", std::make_shared<DeviceCell>(), true},
      {"property", std::make_shared<PropertyCell>(), true},  {"photo", std::make_shared<PhotoCell>(), true},
      {"text", std::make_shared<TextCell>(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without an accessory both setters have to be ignored. It also leaves both states off, so a
    // later true comes from the second round.
    c.cell->setAccessoryType(ui::TableViewCellAccessoryType::none);
    c.cell->setHighlighted(true, false);
    c.cell->setSelected(true, false);
    EXPECT_FALSE(c.cell->isHighlighted());
    EXPECT_FALSE(c.cell->isSelected());
    c.cell->setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
    c.cell->setHighlighted(true, false);
    c.cell->setSelected(true, false);
    EXPECT_EQ(c.cell->isHighlighted(), c.mayHighlight);
    EXPECT_EQ(c.cell->isSelected(), c.mayHighlight);
  }
}

TEST_F(DeviceCellsTest, TextRowTakesItsTextAndAccessoryFromConfigure) {
  TextCell row;
  // Before configure the label holds one space, not an empty text.
  EXPECT_EQ(row.textView->text(), " ");
  row.configure("video/mp4", true);
  EXPECT_EQ(row.textView->text(), "video/mp4");
  EXPECT_EQ(row.textView->font().size(), 16);
  EXPECT_EQ(row.accessoryType(), ui::TableViewCellAccessoryType::disclosureIndicator);
  // The accessory follows the second argument in both directions, so a reused row loses its arrow.
  row.configure("JPEG_SM", false);
  EXPECT_EQ(row.accessoryType(), ui::TableViewCellAccessoryType::none);
}

TEST_F(DeviceCellsTest, LongPropertyValueWrapsBesideTheTitle) {
  auto row = std::make_shared<PropertyCell>();
  row->setFrame({{0, 0}, {375, 120}});
  row->titleView->setText("Model name");
  row->valueView->setText("A very long model name that certainly does not fit on one line of a phone");
  // Frames are computed by layout, so they can be read only after this call.
  row->layoutIfNeeded();
  const auto title = row->titleView->frame();
  const auto value = row->valueView->frame();
  // The value starts at least 20 after the title's right edge. The 0.5 allows for positions
  // rounded to whole pixels.
  EXPECT_GE(value.origin.x, title.origin.x + title.size.width + 20 - 0.5) << "the value never runs under the title";
  // The right margin is 20 as well, so the value ends at 355 in the 375 wide row.
  EXPECT_NEAR(value.origin.x + value.size.width, 375 - 20, 0.5);
  EXPECT_GT(value.size.height, row->valueView->font().size() * 1.5) << "wrapped onto several lines";
  EXPECT_NEAR(title.origin.x, 20, 0.5);
}

TEST_F(DeviceCellsTest, ALongDeviceNameWrapsAtASpace) {
  auto device = makeDevice("tv", std::string("urn:schemas-upnp-org:device:MediaRenderer:1"), std::nullopt);
  device->properties.set(std::string("Samsung Living Room Ultra HD Television that hangs on the wall"), "friendlyName");
  auto row = std::make_shared<DeviceCell>(ui::TableViewCellStyle::defaultStyle, "deviceCell");
  row->setFrame({{0, 0}, {375, 120}});
  row->configure(*device);
  row->layoutIfNeeded();
  // Uses the lines the label would really draw, which exist only once the row has its width.
  const auto drawn = row->textView->drawnText();
  ASSERT_GT(drawn.layout.lines().size(), 1u) << "the name is longer than a line";
  std::string rejoined;
  for (const auto& line : drawn.layout.lines()) {
    // A line may consist of several runs, which are joined before it is compared with the name.
    std::string text;
    for (const auto& run : line.runs) text += run.text;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    SCOPED_TRACE(text);
    // An empty text would be found at any position, and the check below would prove nothing.
    ASSERT_FALSE(text.empty());
    // Each line ends at the end of a word of the name.
    const std::string name = "Samsung Living Room Ultra HD Television that hangs on the wall";
    // The search starts where the previous line ended, so a line cannot match the same letters
    // earlier in the name.
    const auto at = name.find(text, rejoined.size());
    ASSERT_NE(at, std::string::npos);
    const auto end = at + text.size();
    // A line "Samsung Living Room Ultra" ends at 25, where the name has a space. Ending at "Ultra
    // H" gives 27, where it has the "D", and fails.
    EXPECT_TRUE(end == name.size() || name[end] == ' ') << "a line ends inside a word";
    rejoined = name.substr(0, end);
  }
}

}  // namespace
