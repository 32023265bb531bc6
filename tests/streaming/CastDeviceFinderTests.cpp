/*
 * Feeds hand-built receiver records straight into a CastDeviceFinder through its insert and remove
 * callbacks and checks what comes out. The results show in three places: the shared DataModel's
 * device list, the notifications that the fixture collects in posted_, and the text of the
 * advanced log file. The model and the log are shared by the whole process, so the fixture resets
 * both before and after a test. A finder call takes effect before it returns, so the tests read
 * all three places straight away.
 */
#include "app/streaming/CastDeviceFinder.h"

#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/CastRenderer.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds a new record on each call, so the object passed to a removal is not the one that was
// inserted and the finder has to match on deviceId. An absent friendlyName stays absent instead of
// becoming an empty string.
cast::DevicePtr receiver(const std::string& id, std::optional<std::string> friendlyName,
                         cast::DeviceType type = cast::DeviceType::tv) {
  auto device = std::make_shared<cast::Device>();
  device->deviceId = id;
  device->friendlyName = std::move(friendlyName);
  device->type = type;
  device->address = "192.0.2.40";
  return device;
}

// The object is held as a bare address for comparison only. It does not keep the device alive and
// must not be dereferenced, since a removed device may already be destroyed.
struct Posted {
  std::string name;
  const void* object;
};

class CastDeviceFinderTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {kDeviceAddedNotification, kDeviceRemovedNotification}) {
      // Delivery on the posting thread runs the handler during the post, so posted_ is filled by
      // the time the finder returns and no queue has to be run.
      center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                         [this, name](const foundation::Notification& note) {
                           posted_.push_back({name, note.object.get()});
                         });
    }
  }

  void TearDown() override {
    // The handlers capture this, so they must be gone before the fixture is destroyed.
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    DataModel::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  static std::vector<BADevicePtr>& devices() { return DataModel::shared().devices; }
  static std::string log() { return testsupport::readFile(advancedLogger.logFilePath()); }
  // Searches the whole file, so a line written earlier in the same test matches too. Texts have to
  // be distinct enough to tell the cases apart.
  static bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

  std::shared_ptr<CastDeviceFinder> finder_ = std::make_shared<CastDeviceFinder>();
  std::vector<Posted> posted_;
};

TEST_F(CastDeviceFinderTest, ListsTvsSpeakersAndGroupsUnderTheirCastName) {
  struct Case {
    const char* name;
    cast::DeviceType type;
    std::optional<std::string> friendlyName;
    bool listed;
    const char* shownName;
  };
  const Case cases[] = {
      {"tv", cast::DeviceType::tv, "Living Room", true, "ChromeCast - Living Room"},
      {"speaker", cast::DeviceType::speaker, "Kitchen", true, "ChromeCast - Kitchen"},
      {"speaker group", cast::DeviceType::speakerGroup, "Downstairs", true, "ChromeCast - Downstairs"},
      {"no friendly name", cast::DeviceType::tv, std::nullopt, true, "ChromeCast - "},
      {"generic receiver", cast::DeviceType::generic, "Dongle", false, ""},
      {"nearby unpaired", cast::DeviceType::nearbyUnpaired, "Neighbour", false, ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ids run from receiver-0 to receiver-5. A repeated id would be taken for a receiver
    // already listed, and the log search could find an earlier case's line.
    const std::string id = "receiver-" + std::to_string(index++);
    const size_t before = devices().size();
    posted_.clear();

    // The index is 3 even while the list is still empty, yet the renderer is expected at the back:
    // the reported index does not decide the place.
    finder_->didInsertDevice(receiver(id, c.friendlyName, c.type), 3);

    if (!c.listed) {
      EXPECT_EQ(devices().size(), before);
      EXPECT_TRUE(posted_.empty());
      EXPECT_FALSE(logged(id));
      continue;
    }
    ASSERT_EQ(devices().size(), before + 1);
    auto renderer = std::dynamic_pointer_cast<CastRenderer>(devices().back());
    ASSERT_TRUE(renderer) << "a cast receiver is listed as a CastRenderer";
    EXPECT_EQ(renderer->id(), id);
    EXPECT_EQ(renderer->name(), c.shownName);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, kDeviceAddedNotification);
    EXPECT_EQ(posted_[0].object, static_cast<const void*>(renderer.get()));
    EXPECT_TRUE(logged("device added " + id + " " + c.shownName + "\n")) << log();
  }
}

TEST_F(CastDeviceFinderTest, AReceiverReportedTwiceIsListedOnceAndLeavesOnItsFirstRemoval) {
  finder_->didInsertDevice(receiver("tv-1", "Living Room"), 0);
  finder_->didInsertDevice(receiver("tv-2", "Bedroom"), 1);
  // The same receiver again, as a fresh record under another name.
  finder_->didInsertDevice(receiver("tv-1", "Living Room TV"), 0);
  ASSERT_EQ(devices().size(), 2u);
  // The first record wins: the second report of tv-1 neither renames the entry nor posts, which
  // leaves two notifications for three inserts.
  EXPECT_EQ(devices()[0]->name(), "ChromeCast - Living Room");
  ASSERT_EQ(posted_.size(), 2u);

  // A null entry is enough, because the check after the removal looks for the key and not for a
  // value.
  DataModel::shared().mediaCaches["tv-1"] = nullptr;
  // Taken before the removal, when the list still holds the device, and used afterwards only as an
  // address.
  const BADevice* first = devices()[0].get();
  posted_.clear();
  finder_->didRemoveDevice(receiver("tv-1", "Living Room"), 0);

  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices()[0]->id(), "tv-2");
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].name, kDeviceRemovedNotification);
  EXPECT_EQ(posted_[0].object, static_cast<const void*>(first));
  EXPECT_FALSE(DataModel::shared().mediaCaches.contains("tv-1"));
  // The removal line carries the plain friendly name, without the cast prefix or the id that the
  // line for an added device has.
  EXPECT_TRUE(logged("device removed Living Room\n")) << log();
}

TEST_F(CastDeviceFinderTest, RemovingAnUnlistedReceiverDoesNothing) {
  finder_->didInsertDevice(receiver("tv-1", "Living Room"), 0);
  posted_.clear();
  const std::string before = log();

  finder_->didRemoveDevice(receiver("tv-9", "Attic"), 4);
  // A receiver that was never listed (a generic one) is not found either, whatever its id.
  finder_->didRemoveDevice(receiver("generic-1", std::nullopt, cast::DeviceType::generic), 0);

  EXPECT_EQ(devices().size(), 1u);
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(log(), before) << "nothing is logged";
}

TEST_F(CastDeviceFinderTest, AReceiverWithoutNameIsLoggedWithNothingAfterTheCastPrefix) {
  finder_->didInsertDevice(receiver("tv-3", std::nullopt, cast::DeviceType::speaker), 0);
  EXPECT_TRUE(logged("device added tv-3 ChromeCast - \n")) << log();
  // This record has the default type tv although a speaker was inserted. The id alone finds the
  // entry.
  finder_->didRemoveDevice(receiver("tv-3", std::nullopt), 0);
  EXPECT_TRUE(logged("device removed \n")) << log();
  EXPECT_TRUE(devices().empty());
}

}  // namespace
