#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/AsyncTimer.h"
#include "app/model/BADevice.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/SSDPExplorer.h"
#include "platform/foundation/Application.h"

// The app's UPnP control point. It runs SSDP discovery, keeps one record per UPnP device heard
// of (described or not, embedded devices included), has each record fetch its description, and
// turns described media servers and renderers into `UPnPServer` and `UPnPRenderer` entries of
// `DataModel::devices`, posting "deviceAdded" and "deviceRemoved". It starts and stops the local
// HTTP server together with discovery, follows the application's life cycle, searches again
// every 15 s, restarts everything when this computer's address changes and drops devices whose
// SSDP lifetime ran out.
//
// Threads: main queue only. Explorer messages, the life-cycle notifications and "deviceUpdated"
// are delivered on the main queue, the timer, the delayed start and the background task's expiry
// run there, and `endBackgroundTask` hops to it before it touches anything.
class UPnPControlPoint : public SSDPExplorerDelegate, public std::enable_shared_from_this<UPnPControlPoint> {
 public:
  // The explorer operations the control point uses. The app's forwards to an `SSDPExplorer`;
  // tests give one that opens no sockets, since discovery multicast must not leave the machine.
  // Called on the main queue.
  class Explorer {
   public:
    virtual ~Explorer() = default;
    virtual void setDelegate(const std::weak_ptr<SSDPExplorerDelegate>& delegate) = 0;
    // True when the listener or any interface socket is open: the explorer counts as started.
    virtual bool hasSockets() const = 0;
    virtual bool startExploring(const std::vector<std::string>& targets) = 0;
    virtual void stop() = 0;
    virtual bool isNetworkChanged() = 0;
    // True when the usable interfaces differ from those the sockets were opened on (a network
    // came or went beside the first one, which isNetworkChanged does not look at).
    virtual bool interfacesChanged() { return false; }
    // Sends the datagram to the SSDP group from every interface socket (not the listener).
    virtual void sendFromUnicastSockets(const std::string& datagram) = 0;
  };
  // An explorer over a new `SSDPExplorer` of its own, with real sockets.
  static std::unique_ptr<Explorer> makeExplorer();

  static constexpr double kSearchInterval = 15.0;
  // Gives the sockets closed by a restart time to go before the new ones bind.
  static constexpr double kStartDelay = 1.0;
  // Any host on the network can make us a record with one datagram: the table stays bounded.
  // When it is full a newcomer takes the place of the oldest undescribed record, else of a
  // described one whose SSDP lifetime ran out; devices that answer keep their places and the
  // newcomer is dropped.
  static constexpr size_t kMaxDevices = 256;
  // The lifetime of a record that announced none.
  static constexpr double kDefaultMaxAge = 1800;
  // A background grant this short is not worth holding: discovery stops at once.
  static constexpr double kMinBackgroundSeconds = 20.0;

  // The app's control point over the real explorer, made on first use; it registers for the life
  // cycle but searches nothing until the first did-become-active.
  static const std::shared_ptr<UPnPControlPoint>& shared();
  // A control point over `explorer`, registered like the shared one.
  static std::shared_ptr<UPnPControlPoint> make(std::unique_ptr<Explorer> explorer);
  ~UPnPControlPoint() override;

  UPnPControlPoint(const UPnPControlPoint&) = delete;
  UPnPControlPoint& operator=(const UPnPControlPoint&) = delete;

  // Every record heard of since the last clear, in order of arrival.
  const std::vector<SSDPDevicePtr>& devices() const { return devices_; }
  // Newcomers dropped because the table was full of devices that answer, since the start.
  size_t droppedNewcomers() const { return droppedNewcomers_; }
  // While false, life-cycle events and record changes are ignored; the connection check turns it
  // off while it runs its own explorer.
  bool isEnable() const { return isEnable_; }
  void setEnable(bool enable) { isEnable_ = enable; }
  // The result of the last `startExploring`.
  bool lastSucc() const { return lastSucc_; }
  foundation::Application::BackgroundTaskId backgroundTaskId() const { return backgroundTaskId_; }
  const AsyncTimer& timer() const { return timer_; }

  // Opens discovery when the explorer has no sockets (search, timer), and starts the HTTP server.
  void start();
  void stop(bool stopHttpServer);
  // The one restart: makes this the explorer's delegate, clears everything when the network
  // changed, and starts again 1 s later.
  void restart();
  void clearDevices();
  // Asks the media servers and renderers for their descriptions again (each record throttles).
  void refreshDescriptions();

  void onActive();
  void onBackground();
  void onTerminate();
  // Callable from any thread: the work happens on the main queue.
  void endBackgroundTask();

  void onTimer();
  // Each tick: a tracked record silent for longer than its max-age goes as a farewell would, and
  // is logged then; a record already gone is not looked at again until it announces itself.
  void findExpiration();

  // The system said the network changed (once per burst of its signals). While started: the restart when this
  // computer's address changed; when only other networks came or went, discovery reopens its sockets on the interfaces
  // there are now, keeping the devices. A list the system cannot give is no change.
  void onNetworkChange();

  void ssdpExplorer(SSDPExplorer& explorer, const SSDPHeaders& headers) override;
  void handleDeviceUpdate(const SSDPDevicePtr& record);
  void deviceAdded(const BADevicePtr& device, const SSDPDevicePtr& record);
  void deviceRemoved(const std::string& id);

 private:
  explicit UPnPControlPoint(std::unique_ptr<Explorer> explorer);
  void observe();

  static void scheduleEndBackgroundTask(const std::weak_ptr<UPnPControlPoint>& weak);
  void finishBackgroundTask();

  bool hasRecord(const std::string& uuid) const;
  // False (and the record dropped) when the table is full and nothing may leave it.
  bool appendRecord(const SSDPDevicePtr& record, const SSDPDevicePtr& root);
  bool evictOne();
  void eraseRecords(const std::function<bool(const SSDPDevicePtr&)>& match);
  std::vector<SSDPDevicePtr> embeddedOf(const SSDPDevicePtr& root) const;
  void addEntryFor(const SSDPDevicePtr& record);

  std::unique_ptr<Explorer> explorer_;
  std::vector<SSDPDevicePtr> devices_;
  // Embedded records to the root whose description revealed them; they leave with it.
  std::map<const SSDPDevice*, std::weak_ptr<SSDPDevice>> rootOf_;
  AsyncTimer timer_;
  // Held from did-enter-background until the task expires or the app becomes active again.
  foundation::Application::BackgroundTaskId backgroundTaskId_ = foundation::Application::invalidBackgroundTask;
  bool isEnable_ = true;
  bool lastSucc_ = true;
  size_t droppedNewcomers_ = 0;
  size_t loggedDroppedNewcomers_ = 0;
};
