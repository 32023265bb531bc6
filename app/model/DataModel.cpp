/*
 * Keeps one in-memory list of devices and answers lookups by id or by kind from it. Devices enter
 * through addDevice and leave through removeDevice, which also drops the root node that rootNode
 * cached under the same id. Typed views and the chosen server are worked out from the list on each
 * call, so they need no update when a device goes. The local server maker has to be set before the
 * first call of shared, because the constructor reads it just once.
 */
#include "app/model/DataModel.h"

#include "app/model/DeviceNotifications.h"
#include "app/model/DeviceSearch.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstddef>
#include <memory>

namespace {

constexpr const char* kHearthboxModelName = "Kelo Hearthbox";

std::function<BABrowsingPtr()>& localServerMaker() {
  static std::function<BABrowsingPtr()> maker;
  return maker;
}

std::unique_ptr<DataModel>& sharedInstance() {
  static std::unique_ptr<DataModel> instance;
  return instance;
}

template <typename T>
std::vector<std::shared_ptr<T>> devicesOfKind(const std::vector<BADevicePtr>& devices) {
  std::vector<std::shared_ptr<T>> found;
  for (const auto& device : devices) {
    // A failed cast and a null entry both give null here, so neither reaches the result.
    if (auto typed = std::dynamic_pointer_cast<T>(device)) found.push_back(std::move(typed));
  }
  return found;
}

}  // namespace

DataModel& DataModel::shared() {
  auto& instance = sharedInstance();
  // The constructor runs before the pointer is set. A maker that called shared() would therefore
  // still find it null and construct again without end.
  if (!instance) instance.reset(new DataModel);
  return *instance;
}

void DataModel::resetShared() {
  // References obtained from shared() earlier dangle after this, so callers must fetch the
  // registry again.
  sharedInstance().reset();
}

void DataModel::setLocalServerMaker(std::function<BABrowsingPtr()> maker) { localServerMaker() = std::move(maker); }

DataModel::DataModel() {
  if (const auto& maker = localServerMaker()) localServer = maker();
}

BABrowsingPtr DataModel::selectedServer() const {
  if (!selectedHearthboxId) return nullptr;
  for (const auto& device : devices) {
    // The first id match ends the search even when it is no source, whereas server() goes on to
    // later entries with that id.
    if (device && device->id() == *selectedHearthboxId) return std::dynamic_pointer_cast<BABrowsing>(device);
  }
  return nullptr;
}

void DataModel::setSelectedServer(const BABrowsingPtr& server) {
  if (server) {
    selectedHearthboxId = server->id();
  } else {
    selectedHearthboxId.reset();
  }
}

std::vector<BABrowsingPtr> DataModel::servers() const {
  return devicesOfKind<BABrowsing>(devices);
}

BABrowsingPtr DataModel::server(const std::string& id) const {
  for (const auto& device : devices) {
    if (device && device->id() == id) {
      if (auto source = std::dynamic_pointer_cast<BABrowsing>(device)) return source;
    }
  }
  return nullptr;
}

std::vector<BABrowsingPtr> DataModel::dlnaServers() const {
  auto sources = servers();
  std::erase_if(sources, [](const BABrowsingPtr& source) { return source->modelName() == kHearthboxModelName; });
  return sources;
}

std::vector<BARenderControlPtr> DataModel::renderers() const {
  return devicesOfKind<BARenderControl>(devices);
}

MediaNodePtr DataModel::rootNode(const BABrowsingPtr& source) {
  if (!source) return nullptr;
  auto id = source->id();
  // The lookup is by id alone: another source object with the same id gets the existing node until
  // removeMediaCache drops it.
  if (auto cached = mediaCaches.find(id); cached != mediaCaches.end()) return cached->second;
  auto node = MediaNode::make(source->rootItem(), source);
  mediaCaches.emplace(std::move(id), node);
  return node;
}

bool DataModel::addDevice(const BADevicePtr& device) {
  // The search returns an optional index, so a match at index 0 still counts as found.
  if (!device || firstIndexOfDevice(devices, device->id())) return false;
  devices.push_back(device);
  foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, device);
  return true;
}

BADevicePtr DataModel::removeDevice(const std::string& id) {
  auto index = firstIndexOfDevice(devices, id);
  if (!index) return nullptr;
  // This copy keeps the device alive once the list entry is erased, for the notification and for
  // the caller.
  BADevicePtr removed = devices[*index];
  devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(*index));
  foundation::NotificationCenter::defaultCenter().post(kDeviceRemovedNotification, removed);
  removeMediaCache(id);
  return removed;
}

void DataModel::removeMediaCache(const std::string& id) {
  mediaCaches.erase(id);
}
