#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/DetailViewController.h"
#include "app/model/AsyncTimer.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/SSDPExplorer.h"
#include "app/streaming/UPnPControlPoint.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The connection check: this computer's address and every UPnP device that answers a search of
// about ten seconds, in four groups (renderers, media servers, other devices, devices not yet
// described), with a help section (the streaming-stick page, the feedback screen). A device row
// opens its detail screen, which plays its demo files through the screen's `demoOpener`.
//
// The screen runs an SSDP explorer of its own and keeps its own device list. While it is open the
// control point's discovery is paused; closing it enables the control point again and, 1 s later,
// restarts its discovery and refreshes its devices' descriptions.
//
// Main thread only: explorer messages, the notifications (observed on the main queue), the
// progress timer and the delayed starts all run there; delayed steps hold the screen weakly.
class ConnectionViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public SSDPExplorerDelegate {
 public:
  // The search starts this long after a refresh, so that the sockets closed by it are gone.
  static constexpr double kSearchDelay = 1.0;
  static constexpr double kTickInterval = 0.1;
  // Added to the progress at every tick; the scan ends at the first tick after it passed 1.
  static constexpr float kProgressStep = 0.01f;
  // The control point gets its discovery back this long after the screen closed.
  static constexpr double kRestoreDelay = 1.0;
  static constexpr double kHeaderHeight = 40;
  // The maker's page of its streaming-stick hardware; "[lang]" is the web language code.
  static constexpr const char* kStickPageAddress = "https://www.kelo.example/[lang]/streaming-stick.html";

  // `controlPoint` is the discovery to pause (the shared one when null); `explorer` runs the
  // screen's own scan (one over a new SSDPExplorer when null; tests give one without sockets).
  explicit ConnectionViewController(std::shared_ptr<UPnPControlPoint> controlPoint = nullptr,
                                    std::unique_ptr<UPnPControlPoint::Explorer> explorer = nullptr);
  ~ConnectionViewController() override;

  // A new screen as the root of its own navigation controller, presented full screen from
  // `presenter`, animated; its detail screens play demo files through `demoOpener`.
  static std::shared_ptr<ConnectionViewController> present(ui::ViewController& presenter,
                                                           DetailViewController::DemoOpener demoOpener,
                                                           std::shared_ptr<UPnPControlPoint> controlPoint = nullptr);

  const ui::TableViewPtr tableView = ui::TableView::make();
  // Handed to every detail screen this one opens.
  DetailViewController::DemoOpener demoOpener;

  // Every device seen in this scan, in the order first seen, and the groups as indexes into it.
  const std::vector<SSDPDevicePtr>& devices() const { return devices_; }
  const std::vector<size_t>& renders() const { return renders_; }
  const std::vector<size_t>& servers() const { return servers_; }
  const std::vector<size_t>& others() const { return others_; }
  const std::vector<size_t>& unknwons() const { return unknwons_; }
  float progress() const { return progress_; }
  bool isDone() const { return isDone_; }
  // A scan runs from a refresh until its progress passed 1; the refresh button is disabled then.
  bool isScanning() const;
  // The device a row shows; null for the status, no-devices and help rows.
  SSDPDevicePtr deviceAt(const ui::IndexPath& indexPath) const;

  void onRefresh();
  void onDone();

  void ssdpExplorer(SSDPExplorer& explorer, const SSDPHeaders& headers) override;
  void handleDeviceUpdated(const SSDPDevicePtr& device);
  void deviceAdded(const foundation::Notification& notification);
  void deviceRemoved(const foundation::Notification& notification);

  // --- Table ---
  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForHeader(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView& tableView, int section) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillTransition(graphics::Size size) override;

 private:
  // A non-empty group with the section it takes and its header's text key.
  struct GroupSection {
    const std::vector<size_t>* indexes;
    const char* titleKey;
  };
  std::shared_ptr<ConnectionViewController> self() {
    return std::static_pointer_cast<ConnectionViewController>(shared_from_this());
  }
  std::vector<GroupSection> groupSections() const;
  bool showsNoDevices() const;
  int helpSection() const;
  std::optional<std::string> headerKey(int section) const;

  void startSearch();
  void tick();
  void sortNewDevice(size_t index);
  void resort(const SSDPDevicePtr& device, size_t index);
  std::optional<size_t> indexOf(const std::string& uuid) const;
  void openStickPage();
  void stopObservingDevices();

  std::shared_ptr<UPnPControlPoint> controlPoint_;
  std::unique_ptr<UPnPControlPoint::Explorer> ssdpExplorer_;
  std::vector<SSDPDevicePtr> devices_;
  AsyncTimer timer_;
  dispatch::WorkItemPtr pendingStart_;
  float progress_ = 0;
  bool isDone_ = false;
  std::vector<size_t> renders_;
  std::vector<size_t> servers_;
  std::vector<size_t> others_;
  std::vector<size_t> unknwons_;
  ui::BarButtonItemPtr refreshButton_;
  foundation::NotificationCenter::ObserverToken addedObserver_;
  foundation::NotificationCenter::ObserverToken removedObserver_;
};
