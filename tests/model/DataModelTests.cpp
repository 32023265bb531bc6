/*
 * Checks the device registry and the index searches around it, using fake sources and renderers in
 * place of real network devices. The registry is a process-wide instance, so the fixture resets it
 * before and after each test. Tests put devices straight into its list or go through addDevice and
 * removeDevice, then read back the filtered lists, the chosen server, the cached root nodes and
 * the posted notifications. The last two tests call the free search functions on lists of their
 * own and leave the registry alone.
 */
#include "app/model/DataModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/DeviceNotifications.h"
#include "app/model/DeviceSearch.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

using fakes::FakeDevice;
using fakes::FakeRenderer;
using fakes::FakeSource;

// Reduces a list to its ids, so one comparison covers both membership and order, and a failure
// prints readable names. Every entry is dereferenced, so the list must hold no null pointers.
template <typename T>
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<T>>& list) {
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry->id());
  return ids;
}

class DataModelTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    DataModel::resetShared();
  }
  // The registry goes before the base fixture is torn down, the reverse of the order in SetUp.
  void TearDown() override {
    DataModel::resetShared();
    AppTest::TearDown();
  }

  // Looks the instance up on every call, so it stays valid in tests that reset the registry
  // halfway. A reference kept from before resetShared would not.
  DataModel& model() { return DataModel::shared(); }
};

TEST_F(DataModelTest, StartsEmptyAndIsOneInstanceUntilReset) {
  auto& model = DataModel::shared();
  EXPECT_EQ(&model, &DataModel::shared());
  model.selectedHearthboxId = "gone";
  model.curRendererId = "tv";
  EXPECT_TRUE(model.devices.empty());
  EXPECT_TRUE(model.servers().empty());
  EXPECT_TRUE(model.dlnaServers().empty());
  EXPECT_TRUE(model.renderers().empty());
  EXPECT_EQ(model.selectedServer(), nullptr);
  EXPECT_TRUE(model.mediaCaches.empty());
  EXPECT_EQ(model.playingItem, nullptr);

  // The values set above make this reset visible: both ids must be absent in the next instance.
  // From here on the local reference belongs to the old registry, hence the direct shared() calls.
  DataModel::resetShared();
  EXPECT_FALSE(DataModel::shared().selectedHearthboxId);
  EXPECT_FALSE(DataModel::shared().curRendererId);
}

TEST_F(DataModelTest, EachRegistryMakesItsLocalServerWithTheInstalledMaker) {
  EXPECT_EQ(model().localServer, nullptr) << "no maker installed";
  // The registry read above was created without a maker, so a new one is needed for the maker to
  // take effect.
  DataModel::resetShared();
  int made = 0;
  DataModel::setLocalServerMaker([&made] {
    ++made;
    return std::make_shared<FakeSource>();
  });
  // Holding this pointer keeps the first source alive, so the later inequality cannot be confused
  // by a new object at the same address.
  auto first = model().localServer;
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(model().localServer, first);
  DataModel::resetShared();
  EXPECT_NE(model().localServer, first) << "a new registry, a new source";
  EXPECT_EQ(made, 2);
  // The maker outlives a registry reset and captures a local counter by reference, so it must be
  // cleared before this test returns.
  DataModel::setLocalServerMaker(nullptr);
}

TEST_F(DataModelTest, ListsAreViewsOfTheDevicesInTheirOrder) {
  model().devices = {
      fakes::device<FakeSource>("pc", "Kelo Hearthbox"),
      fakes::device<FakeRenderer>("tv1"),
      fakes::device<FakeDevice>("other"),
      fakes::device<FakeSource>("nas"),
      fakes::device<FakeRenderer>("tv2"),
      fakes::device<FakeSource>("pc-pro", "Kelo Hearthbox Pro"),
  };
  EXPECT_EQ(idsOf(model().servers()), (std::vector<std::string>{"pc", "nas", "pc-pro"}));
  // Of the three sources, "pc" drops out because of its model name, while "pc-pro" stays because
  // its name merely starts the same way.
  EXPECT_EQ(idsOf(model().dlnaServers()), (std::vector<std::string>{"nas", "pc-pro"}));
  EXPECT_EQ(idsOf(model().renderers()), (std::vector<std::string>{"tv1", "tv2"}));

  // Computed afresh on every read.
  model().devices.erase(model().devices.begin());
  EXPECT_EQ(idsOf(model().servers()), (std::vector<std::string>{"nas", "pc-pro"}));
}

// The fake's isHearthbox() is false in every row, so the first row is left out on its model name
// alone. Case, a leading space or a suffix is enough to be listed, and so is an empty or absent
// name.
TEST_F(DataModelTest, OnlyTheExactPcServerModelIsLeftOutOfTheDlnaServers) {
  struct Case {
    std::optional<std::string> model;
    bool listed;
  };
  const Case cases[] = {
      {"Kelo Hearthbox", false},
      {"Kelo Hearthbox 2", true},
      {"kelo hearthbox", true},
      {" Kelo Hearthbox", true},
      {"", true},
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.value_or("(absent)"));
    model().devices = {fakes::device<FakeSource>("s", c.model)};
    EXPECT_EQ(model().servers().size(), 1u);
    EXPECT_EQ(model().dlnaServers().size(), c.listed ? 1u : 0u);
  }
}

TEST_F(DataModelTest, SelectedServerResolvesTheChosenIdToASource) {
  auto nas = fakes::device<FakeSource>("nas");
  auto tv = fakes::device<FakeRenderer>("tv");
  auto shadow = fakes::device<FakeSource>("tv");  // a source listed after a renderer of the same id
  model().devices = {tv, nas, shadow};

  struct Case {
    const char* name;
    std::optional<std::string> selected;
    BABrowsingPtr expected;
  };
  const Case cases[] = {
      {"nothing chosen", std::nullopt, nullptr},
      {"a source", "nas", nas},
      {"first device with the id is no source", "tv", nullptr},
      {"gone", "old", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model().selectedHearthboxId = c.selected;
    EXPECT_EQ(model().selectedServer(), c.expected);
  }

  // Choosing a server stores its id, and selectedServer() looks that id up in the current list on
  // each read. That is why the choice can outlast the device.
  model().setSelectedServer(nas);
  EXPECT_EQ(model().selectedHearthboxId, "nas");
  model().devices.erase(model().devices.begin() + 1);  // the server leaves; the choice stays
  EXPECT_EQ(model().selectedServer(), nullptr);
  EXPECT_EQ(model().selectedHearthboxId, "nas");
  model().setSelectedServer(nullptr);
  EXPECT_FALSE(model().selectedHearthboxId);
}

TEST_F(DataModelTest, RootNodeIsCachedPerSourceUntilItsCacheIsRemoved) {
  auto nas = fakes::device<FakeSource>("nas");
  auto pc = fakes::device<FakeSource>("pc");
  auto root = model().rootNode(nas);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->item, nas->root);
  EXPECT_EQ(root->browsing, nas);
  EXPECT_FALSE(root->isLoaded);
  EXPECT_TRUE(nas->requests.empty());  // the caller loads it
  EXPECT_EQ(model().rootNode(nas), root);
  EXPECT_NE(model().rootNode(pc), root);
  EXPECT_EQ(model().mediaCaches.size(), 2u);

  model().removeMediaCache("unknown");
  EXPECT_EQ(model().mediaCaches.size(), 2u);
  EXPECT_EQ(model().rootNode(nas), root);

  model().removeMediaCache("nas");
  EXPECT_EQ(model().mediaCaches.size(), 1u);
  auto fresh = model().rootNode(nas);
  // The old node is still held by `root`, so a different pointer proves that a new node was built.
  EXPECT_NE(fresh, root);
  EXPECT_EQ(model().rootNode(nas), fresh);

  EXPECT_EQ(model().rootNode(nullptr), nullptr);
  DataModel::resetShared();
  model().removeMediaCache("nas");  // an empty cache is left alone
  EXPECT_TRUE(model().mediaCaches.empty());
}

// Discovery's one way in and out of the registry: each device listed once, each change told once,
// with the list already changed and, on removal, the root node still cached for the observers.
TEST_F(DataModelTest, AddingAndRemovingDevicesPostsOnceWithTheListChanged) {
  std::vector<std::string> seen;
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const char* name : {kDeviceAddedNotification, kDeviceRemovedNotification}) {
    // Delivery on the posting thread runs the observer inside addDevice or removeDevice, so it
    // sees the registry exactly as it is at the moment of posting.
    center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                       [&](const foundation::Notification& notification) {
                         auto device = std::static_pointer_cast<BADevice>(notification.object);
                         // The search returns an optional index, so a device at index 0 still
                         // counts as listed.
                         seen.push_back(notification.name + " " + device->id() +
                                        (firstIndexOfDevice(model().devices, device->id()) ? " listed" : " gone") +
                                        (model().mediaCaches.contains(device->id()) ? " cached" : ""));
                       });
  }
  auto nas = fakes::device<FakeSource>("nas");
  auto tv = fakes::device<FakeRenderer>("tv");
  EXPECT_TRUE(model().addDevice(nas));
  EXPECT_TRUE(model().addDevice(tv));
  EXPECT_FALSE(model().addDevice(fakes::device<FakeSource>("nas"))) << "an id already listed";
  EXPECT_FALSE(model().addDevice(nullptr));
  // Fills the cache for "nas", which gives the removal line its " cached" ending. The cache is
  // empty again once removeDevice has returned.
  model().rootNode(nas);
  EXPECT_EQ(model().removeDevice("nas"), nas);
  EXPECT_EQ(model().removeDevice("nas"), nullptr);
  EXPECT_EQ(idsOf(model().devices), std::vector<std::string>{"tv"});
  EXPECT_TRUE(model().mediaCaches.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"deviceAdded nas listed", "deviceAdded tv listed",
                                            "deviceRemoved nas gone cached"}));
  // Both observers were added under `this`, so one call drops them. They capture locals by
  // reference and must not outlive the test.
  center.removeObserver(this);
}

// --- List searches ---

TEST_F(DataModelTest, DeviceAndRendererSearchesMatchIdsExactly) {
  // The null entry is skipped but keeps its place, so "b" is found at 2, and the second "b" at 3
  // is never reached.
  std::vector<BADevicePtr> devices = {fakes::device<FakeSource>("a"), nullptr, fakes::device<FakeRenderer>("b"),
                                      fakes::device<FakeDevice>("b")};
  std::vector<BARenderControlPtr> renderers = {fakes::device<FakeRenderer>("x"), fakes::device<FakeRenderer>("y"),
                                               fakes::device<FakeRenderer>("y")};
  struct Case {
    std::string id;
    std::optional<size_t> device;
    std::optional<size_t> renderer;
  };
  const Case cases[] = {
      {"a", 0, std::nullopt},
      {"b", 2, std::nullopt},
      {"y", std::nullopt, 1},
      {"x", std::nullopt, 0},
      {"A", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(firstIndexOfDevice(devices, c.id), c.device);
    EXPECT_EQ(firstIndexOfRenderer(renderers, c.id), c.renderer);
  }
  EXPECT_EQ(firstIndexOfDevice({}, "a"), std::nullopt);
}

TEST_F(DataModelTest, NodeSearchMatchesTheItemId) {
  auto source = std::make_shared<FakeSource>();
  // Builds a new node on each call, so a match between two of them can come from the item id but
  // not from pointer identity.
  auto node = [&](const std::string& id) { return MediaNode::make(fakes::item(id), source); };
  std::vector<MediaNodePtr> list = {node("a"), node("b"), node("b")};
  EXPECT_EQ(firstIndexOfNode(list, node("b")), 1u);  // another node for the same item id
  EXPECT_EQ(firstIndexOfNode(list, list[0]), 0u);
  EXPECT_EQ(firstIndexOfNode(list, node("c")), std::nullopt);
  EXPECT_EQ(firstIndexOfNode(list, nullptr), std::nullopt);
  EXPECT_EQ(firstIndexOfNode({}, list[0]), std::nullopt);
}

}  // namespace
