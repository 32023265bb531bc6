#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BABrowsing.h"
#include "app/model/BADevice.h"
#include "app/model/BAMediaItem.h"
#include "app/model/BARenderControl.h"
#include "app/model/MediaNode.h"

// The app-wide registry: the devices found on the network, the computer's own library source,
// the cached root node of each source, and the user's choices of server and renderer.
//
// Discovery adds and removes devices through `addDevice` and `removeDevice`, which post
// "deviceAdded" and "deviceRemoved". The computer's own players are never entries of `devices`.
//
// Threads: main thread only; it has no lock of its own. Nothing in it is persisted.
class DataModel {
 public:
  static DataModel& shared();
  // Drops the shared instance, so that the next `shared()` starts empty as after a launch. Tests.
  static void resetShared();
  // What makes `localServer` whenever the registry is made. The registry cannot name the library
  // source itself (it lives above this layer): the launch installs the maker before the first
  // `shared()`. Without one, `localServer` starts null.
  static void setLocalServerMaker(std::function<BABrowsingPtr()> maker);

  DataModel(const DataModel&) = delete;
  DataModel& operator=(const DataModel&) = delete;

  std::vector<BADevicePtr> devices;                 // servers and renderers, in the order found
  BABrowsingPtr localServer;                        // the computer's own photo, video and music library
  std::map<std::string, MediaNodePtr> mediaCaches;  // root node per source id
  std::optional<std::string> selectedHearthboxId;   // the media server the user chose
  std::optional<std::string> curRendererId;         // the renderer the user chose; absent: this computer
  BAMediaItemPtr playingItem;                       // what a network renderer was last asked to play

  // The first device with `selectedHearthboxId` when it is a source; null otherwise (also when the
  // chosen server has gone).
  BABrowsingPtr selectedServer() const;
  void setSelectedServer(const BABrowsingPtr& server);

  // Views of `devices`, in its order, computed afresh on every call.
  std::vector<BABrowsingPtr> servers() const;
  // The registered source with that id; null while none is (it has gone, or never came).
  BABrowsingPtr server(const std::string& id) const;
  // Sources other than the maker's PC server (model name exactly "Kelo Hearthbox"); a source
  // without a model name counts.
  std::vector<BABrowsingPtr> dlnaServers() const;
  std::vector<BARenderControlPtr> renderers() const;

  // Appends `device` and then posts "deviceAdded" with it; false, and nothing posted, when a device
  // with its id is listed already (a device found again, or by a second way).
  bool addDevice(const BADevicePtr& device);
  // Removes the first device with `id`, posts "deviceRemoved" with it and then drops the cached
  // root node of `id`, so that observers still find the node. The removed device; null when none
  // was listed.
  BADevicePtr removeDevice(const std::string& id);

  // The cached root node of the source, made (not loaded) on first request. Null for a null source.
  MediaNodePtr rootNode(const BABrowsingPtr& source);
  void removeMediaCache(const std::string& id);

 private:
  DataModel();
};
