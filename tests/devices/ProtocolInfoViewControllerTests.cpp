/*
 * Checks how a renderer's sink list is parsed into a map of major type, subtype and profiles, and
 * how the screen shows that map. The parsing test calls parseSink alone on a table of strings. The
 * screen tests present the controller inside a navigation stack on the fixture's window, with a
 * device whose "Sink" property is either set beforehand or absent. Without it the progress HUD
 * stays up until an answer or a device update arrives, so those tests run the main queue and
 * advance its clock before they look again.
 */
#include "app/devices/ProtocolInfoViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/Views/TextCell.h"
#include "app/devices/FormatInfoViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "tests/devices/DeviceScreensFixture.h"

namespace {

using Dict = ProtocolInfoViewController::FormatDict;

TEST(ProtocolInfoParsing, SinkListsGroupByMajorTypeWithTheirProfiles) {
  struct Case {
    const char* name;
    std::string sink;
    Dict expected;
  };
  // Commas part the entries and colons the fields; the third field is the MIME type and the fourth
  // holds parameters parted by semicolons. So
  // "http-get:*:video/mp4:DLNA.ORG_PN=X;DLNA.ORG_OP=01:extra" gives video, mp4 and the one profile
  // X. A type without a slash, such as "*", adds no entry, while a subtype without a profile stays
  // with an empty list.
  const Case cases[] = {
      {"profiles in order, a subtype without any",
       "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG,http-get:*:video/mp4:*",
       {{"image", {{"jpeg", {"JPEG_SM", "JPEG_LRG"}}}}, {"video", {{"mp4", {}}}}}},
      {"no MIME type", "http-get:*:*:*", {}},
      {"parameters without a profile",
       "http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       {{"video", {{"mp4", {}}}}}},
      {"profile among other parameters, extra fields ignored",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01:extra",
       {{"video", {{"mp4", {"AVC_MP4_BL_CIF15_AAC_520"}}}}}},
      {"too few fields", "http-get:*", {}},
      {"a repeated profile is listed twice",
       "a:*:audio/mpeg:DLNA.ORG_PN=MP3,a:*:audio/mpeg:DLNA.ORG_PN=MP3",
       {{"audio", {{"mpeg", {"MP3", "MP3"}}}}}},
      {"empty list", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProtocolInfoViewController::parseSink(c.sink), c.expected);
  }
}

class ProtocolInfoTest : public devicescreens::DeviceScreenTest {
 protected:
  void TearDown() override {
    // Both go before the base teardown, which takes the window apart and runs what is left on the
    // main queue; otherwise these members would keep the screen alive until the fixture itself is
    // destroyed.
    navigation_.reset();
    screen_.reset();
    DeviceScreenTest::TearDown();
  }
  void open(const SSDPDevicePtr& device) {
    screen_ = std::make_shared<ProtocolInfoViewController>();
    // Set before presenting, so that the screen has its device by the time its view loads.
    screen_->device = device;
    navigation_ = NavigationController::withRoot(screen_);
    root_->present(navigation_, false);
    settle();
  }
  bool hudShown() {
    auto hud = ui::ProgressHUD::HUDForView(screen_->view());
    // A HUD can still be found in the view after it has finished, so being found is not enough to
    // count as shown.
    return hud && !hud->hasFinished();
  }
  std::shared_ptr<ProtocolInfoViewController> screen_;
  std::shared_ptr<ui::NavigationController> navigation_;
};

TEST_F(ProtocolInfoTest, KnownListShowsAtOnceAndSubtypesWithProfilesOpenThem) {
  auto device = SSDPDevice::make({{"usn", "uuid:tv::upnp:rootdevice"}});
  device->properties.set(
      "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG,http-get:*:video/mp4:*",
      "Sink");
  open(device);
  EXPECT_FALSE(hudShown());
  EXPECT_EQ(screen_->navigationItem()->title(), localizedString("device_compatibility"));
  // Three entries make two sections: both image/jpeg entries share section 0 as one row with two
  // profiles, and video/mp4 is row 0 of section 1.
  ASSERT_EQ(screen_->tableView->numberOfSections(), 2);
  auto jpeg = std::dynamic_pointer_cast<TextCell>(screen_->tableView->cellForRow({0, 0}));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->textView->text(), "jpeg");
  EXPECT_EQ(jpeg->accessoryType(), ui::TableViewCellAccessoryType::disclosureIndicator);

  tapRow(screen_->tableView, {1, 0});
  EXPECT_EQ(navigation_->topViewController(), screen_) << "mp4 has no profiles to show";

  tapRow(screen_->tableView, {0, 0});
  auto profiles = std::dynamic_pointer_cast<FormatInfoViewController>(navigation_->topViewController());
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->title(), "jpeg");
  ASSERT_EQ(profiles->tableView->numberOfRows(0), 2);
  auto first = std::dynamic_pointer_cast<TextCell>(profiles->tableView->cellForRow({0, 0}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->textView->text(), "JPEG_SM");
  EXPECT_EQ(first->accessoryType(), ui::TableViewCellAccessoryType::none);
}

TEST_F(ProtocolInfoTest, WaitsForTheAnswerOrForAnyDeviceUpdate) {
  auto device = SSDPDevice::make({{"usn", "uuid:tv::upnp:rootdevice"}});
  open(device);
  EXPECT_TRUE(hudShown());

  // The renderer's failure arrives: one section with the error.
  SSDPDevice::handleProtocolInfo({{"error", "Invalid Action"}}, device);
  settle();
  // Gives the HUD time to finish once the queued work has run.
  advance(0.5);
  EXPECT_FALSE(hudShown());
  // The error takes the shape of a format list: the localized title stands as the major type and
  // the message as a subtype without profiles.
  EXPECT_EQ(screen_->formatDict(), (Dict{{localizedString("device_device_error"), {{"Invalid Action", {}}}}}));

  // Another renderer that never answers: the first update of any device ends the wait.
  auto silent = SSDPDevice::make({{"usn", "uuid:quiet::upnp:rootdevice"}});
  // The root still presents the first stack, so it is dismissed before open() presents another and
  // replaces both members.
  navigation_->dismiss(false);
  settle();
  open(silent);
  EXPECT_TRUE(hudShown());
  // The update is posted for the first device, not for the silent one, whose sink stays unknown;
  // hence the wait ends with no sections.
  devicescreens::describe(device, devicescreens::kRendererType, "Other");
  settle();
  advance(0.5);
  EXPECT_FALSE(hudShown());
  EXPECT_EQ(screen_->tableView->numberOfSections(), 0);
}

}  // namespace
