/*
 * Runs one timed network search and turns its answers into table rows. Each answer goes to
 * ssdpExplorer, which updates a listed record or appends a new one to devices_; sortNewDevice then
 * files its index in one of four groups, and resort moves it out of unknwons_ once its type is
 * known. The groups hold positions in devices_, so that list only grows during a scan, and
 * onRefresh clears all five together. The table methods work out their sections from the groups at
 * each call, so a change of the groups is followed by reloadData.
 */
#include "app/devices/ConnectionViewController.h"

#include <algorithm>
#include <utility>

#include "app/Views/CellStyle.h"
#include "app/Views/DeviceCell.h"
#include "app/Views/NavigationController.h"
#include "app/Views/PhotoCell.h"
#include "app/Views/ProgressCell.h"
#include "app/Views/TextCell.h"
#include "app/Views/ViewHelpers.h"
#include "app/Views/WiFiCell.h"
#include "app/devices/DetailViewController.h"
#include "app/help/WebViewController.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/KZCommonTool.h"
#include "app/model/NetworkInterfaceUtil.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/UPnPDeviceTypes.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/Font.h"
#include "platform/services/Analytics.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"

namespace {

using foundation::NotificationCenter;

// Pushes the separator of the status rows out of sight.
constexpr ui::EdgeInsets kHiddenSeparator{0, 20000, 0, 0};

// A substring test, so text before or after the part does not matter. A missing text contains
// nothing.
bool contains(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

bool joinedProgramme() {
  return SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram;
}

// Tells whether the index was in the group, which lets deviceAdded move a device only out of the
// group it expects. The other entries keep their order and values, since they are positions in
// devices_ and not in the group.
bool removeIndex(std::vector<size_t>& group, size_t index) {
  auto found = std::find(group.begin(), group.end(), index);
  if (found == group.end()) return false;
  group.erase(found);
  return true;
}

}  // namespace

ConnectionViewController::ConnectionViewController(std::shared_ptr<UPnPControlPoint> controlPoint,
                                                   std::unique_ptr<UPnPControlPoint::Explorer> explorer)
    : controlPoint_(controlPoint ? std::move(controlPoint) : UPnPControlPoint::shared()),
      ssdpExplorer_(explorer ? std::move(explorer) : UPnPControlPoint::makeExplorer()) {}

ConnectionViewController::~ConnectionViewController() {
  // The screen can go without onDone having run, so the observers, the explorer and the pending
  // start are ended here too. Doing it a second time after onDone is expected.
  NotificationCenter::defaultCenter().removeObserver(this);
  ssdpExplorer_->setDelegate({});
  ssdpExplorer_->stop();
  if (pendingStart_) pendingStart_->cancel();
}

std::shared_ptr<ConnectionViewController> ConnectionViewController::present(
    ui::ViewController& presenter, DetailViewController::DemoOpener demoOpener,
    std::shared_ptr<UPnPControlPoint> controlPoint) {
  auto screen = std::make_shared<ConnectionViewController>(std::move(controlPoint));
  screen->demoOpener = std::move(demoOpener);
  auto navigation = NavigationController::withRoot(screen);
  // The table fills the screen below the bar: content does not run under it.
  navigation->navigationBar()->setTranslucent(false);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  presenter.present(navigation, true);
  return screen;
}

// The button's enabled state is the scan flag itself; there is no separate one. Before viewDidLoad
// has made the button, no scan counts as running.
bool ConnectionViewController::isScanning() const {
  return refreshButton_ && !refreshButton_->isEnabled();
}

// --- View life cycle ---

void ConnectionViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The closures below are kept by the bar buttons and the notification center. A strong pointer
  // in the button closures would make the screen own itself through its own buttons.
  std::weak_ptr<ConnectionViewController> weak = self();
  navigationItem()->setTitle(localizedString("check_connection_title"));

  installSelfSizingTable(view(), tableView, 60);
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  // Each factory must make the class that cellForRow casts to for the same identifier:
  // static_pointer_cast does not check it.
  tableView->registerCell(WiFiCell::reuseIdentifier, [] { return std::make_shared<WiFiCell>(); });
  tableView->registerCell(ProgressCell::reuseIdentifier, [] { return std::make_shared<ProgressCell>(); });
  tableView->registerCell(DeviceCell::reuseIdentifier, [] { return std::make_shared<DeviceCell>(); });
  tableView->registerCell(TextCell::reuseIdentifier, [] { return std::make_shared<TextCell>(); });
  tableView->registerCell(PhotoCell::reuseIdentifier, [] { return std::make_shared<PhotoCell>(); });

  auto back = makeBackButton(
      [weak] {
        if (auto screen = weak.lock()) screen->onDone();
      },
      graphics::ImageRenderingMode::alwaysTemplate);
  navigationItem()->setLeftBarButtonItem(back);
  refreshButton_ = ui::BarButtonItem::withImage(graphics::Image::named("Info_refresh").value_or(graphics::Image()),
                                                ui::BarButtonItemStyle::plain, [weak](const ui::BarButtonItemPtr&) {
                                                  if (auto screen = weak.lock()) screen->onRefresh();
                                                });
  navigationItem()->setRightBarButtonItem(refreshButton_);

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, foundation::kApplicationDidBecomeActiveNotification, NotificationCenter::Delivery::mainQueue,
                     [weak](const foundation::Notification&) {
                       auto screen = weak.lock();
                       // Coming back to the app starts a new scan only when the network has
                       // changed; otherwise the list found so far stays.
                       if (screen && screen->ssdpExplorer_->isNetworkChanged()) screen->onRefresh();
                     });
  // Only device records post "deviceUpdated", always with themselves as object.
  center.addObserver(this, kDeviceUpdatedNotification, NotificationCenter::Delivery::mainQueue,
                     [weak](const foundation::Notification& notification) {
                       auto screen = weak.lock();
                       if (screen && notification.object) {
                         screen->handleDeviceUpdated(std::static_pointer_cast<SSDPDevice>(notification.object));
                       }
                     });

  advancedLogger.info("enter check connection");
  // Discovery is paused while this screen searches on its own; the HTTP server keeps serving.
  controlPoint_->setEnable(false);
  controlPoint_->stop(false);

  isDone_ = false;
  // Comes after the refresh button is made, since onRefresh marks the scan as running by disabling
  // it.
  onRefresh();

  if (joinedProgramme()) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "CheckNetworkView"}});
    advancedLogger.info("log event GAScreen.checkNetwork");
  }
}

void ConnectionViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  tableView->reloadData();
  // Drops the tokens of an earlier appearance first, so that coming back from a detail screen
  // cannot leave two observers handling each added device.
  stopObservingDevices();
  std::weak_ptr<ConnectionViewController> weak = self();
  auto& center = NotificationCenter::defaultCenter();
  addedObserver_ = center.addObserver(this, kDeviceAddedNotification, NotificationCenter::Delivery::mainQueue,
                                      [weak](const foundation::Notification& notification) {
                                        if (auto screen = weak.lock()) screen->deviceAdded(notification);
                                      });
  removedObserver_ = center.addObserver(this, kDeviceRemovedNotification, NotificationCenter::Delivery::mainQueue,
                                        [weak](const foundation::Notification& notification) {
                                          if (auto screen = weak.lock()) screen->deviceRemoved(notification);
                                        });
}

void ConnectionViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // The record updates and the becoming-active check go on while a detail screen is on top.
  stopObservingDevices();
}

void ConnectionViewController::stopObservingDevices() {
  auto& center = NotificationCenter::defaultCenter();
  if (addedObserver_) center.removeObserver(addedObserver_);
  if (removedObserver_) center.removeObserver(removedObserver_);
  addedObserver_.reset();
  removedObserver_.reset();
}

void ConnectionViewController::viewWillTransition(graphics::Size size) {
  ui::ViewController::viewWillTransition(size);
  // viewForHeader builds each header with the table's width at that moment, so the headers are
  // asked for again when the size changes.
  tableView->reloadData();
}

// --- The scan ---

void ConnectionViewController::onRefresh() {
  progress_ = 0;
  timer_.stop();
  // Detached before the lists are cleared: the old search can report nothing into the new list,
  // and the delegate stays empty until startSearch sets it again.
  ssdpExplorer_->setDelegate({});
  ssdpExplorer_->stop();
  devices_.clear();
  renders_.clear();
  servers_.clear();
  others_.clear();
  unknwons_.clear();
  tableView->reloadData();

  std::weak_ptr<ConnectionViewController> weak = self();
  // A start still pending from an earlier refresh would cut the new pause short.
  if (pendingStart_) pendingStart_->cancel();
  pendingStart_ = dispatch::main().after(kSearchDelay, [weak] {
    if (auto screen = weak.lock()) screen->startSearch();
  });
  // Disabling the button makes isScanning true. The reload above still ran with the old state, so
  // a second one is needed to show the progress bar and take away the no-devices line. During a
  // running scan the button is disabled already and this is skipped.
  if (refreshButton_ && refreshButton_->isEnabled()) {
    refreshButton_->setEnabled(false);
    tableView->reloadData();
  }
  // Steps of 0.01 every 0.1 s pass 1 after about 101 ticks, and the next tick ends the scan, at
  // roughly 10.2 s. The first second of that is the pause before the search starts.
  timer_.start(kTickInterval, [weak] {
    if (auto screen = weak.lock()) screen->tick();
  });
}

void ConnectionViewController::startSearch() {
  // A start that comes after onDone must not open the explorer again, as the control point is
  // about to take discovery back.
  if (isDone_) return;
  // Set before the check for open sockets, because onRefresh has cleared it and a search already
  // running needs it just as much.
  ssdpExplorer_->setDelegate(std::static_pointer_cast<SSDPExplorerDelegate>(self()));
  // Sockets still open: a search is already running.
  if (ssdpExplorer_->hasSockets()) return;
  const bool started = ssdpExplorer_->startExploring({"ssdp:all"});
  advancedLogger.info("startExploring {}", started ? "true" : "false");
}

void ConnectionViewController::tick() {
  if (progress_ > 1.0f) {
    // The explorer stays open: devices that answer late still appear.
    progress_ = 0;
    if (refreshButton_) refreshButton_->setEnabled(true);
    timer_.stop();
    tableView->reloadData();
    return;
  }
  // Moves the bar in place instead of reloading the table ten times a second. When no such cell
  // comes back the step still counts, and cellForRow sets the bar from progress_ when it next
  // makes the row.
  if (auto cell = std::dynamic_pointer_cast<ProgressCell>(tableView->cellForRow({0, 1}))) {
    cell->progressBar->setProgress(progress_, false);
  }
  progress_ += kProgressStep;
}

std::optional<size_t> ConnectionViewController::indexOf(const std::string& uuid) const {
  // An empty uuid matches nothing; otherwise all records without one would be taken for the same
  // device.
  if (uuid.empty()) return std::nullopt;
  for (size_t index = 0; index < devices_.size(); ++index) {
    if (devices_[index]->uuid() == uuid) return index;
  }
  return std::nullopt;
}

void ConnectionViewController::ssdpExplorer(SSDPExplorer&, const SSDPHeaders& headers) {
  auto uuid = SSDPDevice::announcedUuid(headers);
  if (!uuid) return;
  // A device answers a search for all types several times, once for each thing it offers. The uuid
  // brings these answers together in one row.
  if (auto index = indexOf(*uuid)) {
    // The record posts "deviceUpdated" itself when this changes what it knows.
    devices_[*index]->update(headers);
    return;
  }
  // A device that says goodbye before we saw it is not listed.
  if (SSDPDevice::isFarewell(headers)) return;
  std::string dump;
  for (const auto& [key, value] : headers) dump += key + " : " + value + "\r\n";
  advancedLogger.info("{}", dump);
  auto device = SSDPDevice::make(headers);
  // Listed before its description is asked for and before it is sorted: sortNewDevice reads the
  // record through its index, and handleDeviceUpdated looks the record up in this list.
  devices_.push_back(device);
  device->getDescription(false);
  sortNewDevice(devices_.size() - 1);
}

// Files the index in exactly one group. A record without a type yet goes to unknwons_, the only
// group resort takes devices from. The caller must have appended the record already.
void ConnectionViewController::sortNewDevice(size_t index) {
  auto deviceType = devices_[index]->properties.get("deviceType");
  if (!deviceType) {
    unknwons_.push_back(index);
  } else if (contains(deviceType, kMediaRendererType)) {
    renders_.push_back(index);
    AnalyticsHelper::logEvent4RenderFound();
  } else if (contains(deviceType, kMediaServerType)) {
    servers_.push_back(index);
  } else {
    others_.push_back(index);
  }
  tableView->reloadData();
}

void ConnectionViewController::handleDeviceUpdated(const SSDPDevicePtr& device) {
  if (!device) return;
  auto index = indexOf(device->uuid());
  if (!index) {
    // A record with an empty uuid is still found when it is the very object listed.
    auto same = std::find(devices_.begin(), devices_.end(), device);
    if (same != devices_.end()) index = static_cast<size_t>(same - devices_.begin());
  }
  if (index) {
    // A device that announces itself again while its type is still missing gets another try at its
    // description.
    if (!device->properties.contains("deviceType") && device->properties.get("update") == "alive") {
      device->getDescription(false);
    }
    resort(device, *index);
    return;
  }
  // Embedded devices reach the list this way: their root's description has just made them.
  if (device->properties.get("updateInfo") == "description") {
    devices_.push_back(device);
    sortNewDevice(devices_.size() - 1);
  }
}

// Moves a device at most once, out of unknwons_. For example, index 3 waiting there with a media
// server type goes to the end of servers_. With no type yet, or when it already sits in another
// group, only the rows are redrawn.
void ConnectionViewController::resort(const SSDPDevicePtr& device, size_t index) {
  auto deviceType = device->properties.get("deviceType");
  if (!deviceType || std::find(unknwons_.begin(), unknwons_.end(), index) == unknwons_.end()) {
    tableView->reloadData();
    return;
  }
  removeIndex(unknwons_, index);
  if (contains(deviceType, kMediaRendererType)) {
    renders_.push_back(index);
  } else if (contains(deviceType, kMediaServerType)) {
    servers_.push_back(index);
  } else if (castRendererMatching(device->uuid())) {
    renders_.push_back(index);
    // The rows and the detail screen then show the device as what it is to us.
    device->properties.set("Chromecast", "deviceType");
  } else {
    others_.push_back(index);
  }
  tableView->reloadData();
}

void ConnectionViewController::deviceAdded(const foundation::Notification& notification) {
  if (!notification.object) return;
  // The static cast relies on the poster sending a BADevice. The dynamic cast then gives null for
  // every kind but Cast renderers, and those leave on the next line.
  auto renderer = std::dynamic_pointer_cast<CastRenderer>(std::static_pointer_cast<BADevice>(notification.object));
  if (!renderer || !renderer->device() || renderer->device()->deviceId.empty()) return;
  const std::string& id = renderer->device()->deviceId;
  for (size_t index = 0; index < devices_.size(); ++index) {
    if (!isSameTelevision(id, devices_[index]->uuid())) continue;
    // Devices still waiting for their description are matched when it arrives.
    if (removeIndex(others_, index)) {
      renders_.push_back(index);
      tableView->reloadData();
    }
    return;
  }
}

// Nothing to do: the list shows what answered during this scan, and its rows stay until the next
// refresh.
void ConnectionViewController::deviceRemoved(const foundation::Notification&) {}

void ConnectionViewController::onDone() {
  advancedLogger.info("exit check connection");
  // Set first, so that a start which slips past the cancel below finds it and returns.
  isDone_ = true;
  if (pendingStart_) pendingStart_->cancel();
  ssdpExplorer_->setDelegate({});
  ssdpExplorer_->stop();
  NotificationCenter::defaultCenter().removeObserver(this);
  // The observers are gone with the call above. Clearing the tokens keeps viewWillDisappear, which
  // follows the dismissal, from removing them again.
  addedObserver_.reset();
  removedObserver_.reset();
  controlPoint_->setEnable(true);
  // Holds the control point, not the screen: the screen is gone by then.
  dispatch::main().after(kRestoreDelay, [controlPoint = controlPoint_] {
    controlPoint->restart();
    controlPoint->refreshDescriptions();
  });
  dismiss(true);
}

// --- Table ---

std::vector<ConnectionViewController::GroupSection> ConnectionViewController::groupSections() const {
  std::vector<GroupSection> sections;
  for (const GroupSection& group :
       {GroupSection{&renders_, "check_details_playto"}, GroupSection{&servers_, "media_server"},
        GroupSection{&others_, "check_details_upnp"}, GroupSection{&unknwons_, "check_details_unknown"}}) {
    if (!group.indexes->empty()) sections.push_back(group);
  }
  return sections;
}

bool ConnectionViewController::showsNoDevices() const {
  // With no devices all groups are empty too, so this line and the group sections never appear
  // together: the line takes section 1 and help moves to 2.
  return !isScanning() && devices_.empty();
}

int ConnectionViewController::helpSection() const {
  // Counts the status section, then the groups or the no-devices line. With two groups that is 1 +
  // 2 + 0 = 3, so the table has four sections.
  return 1 + static_cast<int>(groupSections().size()) + (showsNoDevices() ? 1 : 0);
}

std::optional<std::string> ConnectionViewController::headerKey(int section) const {
  auto groups = groupSections();
  if (section >= 1 && section <= static_cast<int>(groups.size()))
    return groups[static_cast<size_t>(section - 1)].titleKey;
  return std::nullopt;
}

SSDPDevicePtr ConnectionViewController::deviceAt(const ui::IndexPath& indexPath) const {
  // Any path outside the groups gives null, also one that a tap or a reload brings after the
  // groups have changed. cellForRow and didSelectRow rely on this to tell device rows from the
  // rest.
  auto groups = groupSections();
  if (indexPath.section < 1 || indexPath.section > static_cast<int>(groups.size()) || indexPath.row < 0) return nullptr;
  const auto& indexes = *groups[static_cast<size_t>(indexPath.section - 1)].indexes;
  if (indexPath.row >= static_cast<int>(indexes.size())) return nullptr;
  const size_t index = indexes[static_cast<size_t>(indexPath.row)];
  return index < devices_.size() ? devices_[index] : nullptr;
}

int ConnectionViewController::numberOfSections(ui::TableView&) {
  return helpSection() + 1;
}

int ConnectionViewController::numberOfRows(ui::TableView&, int section) {
  // The progress row stays, empty, after the scan: the rows under it keep their place.
  if (section == 0) return 2;
  // Tested before the groups, so that what is left over below can only be a group or the
  // no-devices line.
  if (section == helpSection()) return 2;
  auto groups = groupSections();
  if (section <= static_cast<int>(groups.size()))
    return static_cast<int>(groups[static_cast<size_t>(section - 1)].indexes->size());
  return 1;  // the no-devices line
}

ui::TableViewCellPtr ConnectionViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  if (indexPath.section == 0) {
    if (indexPath.row == 0) {
      auto cell = std::static_pointer_cast<WiFiCell>(table.dequeueReusableCell(WiFiCell::reuseIdentifier, indexPath));
      cell->configure(NetworkInterfaceUtil::networkDescription());
      cell->setSeparatorInset(kHiddenSeparator);
      return cell;
    }
    auto cell =
        std::static_pointer_cast<ProgressCell>(table.dequeueReusableCell(ProgressCell::reuseIdentifier, indexPath));
    cell->progressBar->setProgress(progress_, false);
    // The row itself stays; only the bar in it disappears when the scan ends.
    cell->progressBar->setHidden(!isScanning());
    cell->setSeparatorInset(kHiddenSeparator);
    return cell;
  }
  if (auto device = deviceAt(indexPath)) {
    auto cell = std::static_pointer_cast<DeviceCell>(table.dequeueReusableCell(DeviceCell::reuseIdentifier, indexPath));
    cell->configure(*device);
    return cell;
  }
  // Comes after the device test and before the help rows, which take whatever is left.
  if (showsNoDevices() && indexPath.section == 1) {
    auto cell = std::static_pointer_cast<TextCell>(table.dequeueReusableCell(TextCell::reuseIdentifier, indexPath));
    cell->configure(localizedString("check_details_no_devices"), false);
    return cell;
  }
  auto cell = std::static_pointer_cast<PhotoCell>(table.dequeueReusableCell(PhotoCell::reuseIdentifier, indexPath));
  const bool stick = indexPath.row == 0;
  cell->titleView->setFont(graphics::Font::system(16));
  cell->titleView->setTextColor(assetColor("Label"));
  cell->iconView->setImage(graphics::Image::named(stick ? "info_stick" : "info_report"));
  cell->titleView->setText(localizedString(stick ? "try_streaming_hardware" : "send_report"));
  // Set for both rows, because a reused cell may still carry the accessory of the other one.
  cell->setAccessoryType(stick ? ui::TableViewCellAccessoryType::none
                               : ui::TableViewCellAccessoryType::disclosureIndicator);
  return cell;
}

double ConnectionViewController::heightForHeader(ui::TableView&, int section) {
  return section == 0 ? 0 : kHeaderHeight;
}

ui::ViewPtr ConnectionViewController::viewForHeader(ui::TableView& table, int section) {
  auto key = headerKey(section);
  // The no-devices and help sections have no title key, so they get a header of the same height
  // without text.
  return makeSectionHeader(table.bounds().size.width, heightForHeader(table, section), kGroupedBackgroundColor,
                           key ? std::optional(localizedString(*key)) : std::nullopt);
}

void ConnectionViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  // The detail screen gets the record itself and not its index, so a later refresh that clears the
  // list does not take the device away from it.
  if (auto device = deviceAt(indexPath)) {
    auto detail = std::make_shared<DetailViewController>();
    detail->device = device;
    detail->demoOpener = demoOpener;
    if (auto navigation = navigationController()) navigation->push(detail, true);
  } else if (indexPath.section != 0 && indexPath.section == helpSection()) {
    if (indexPath.row == 0) {
      openStickPage();
    } else {
      showFeedback(*this);
    }
  }
  // Runs for every row. A tap on the status rows or the no-devices line does nothing else.
  table.deselectRow(indexPath, true);
}

void ConnectionViewController::openStickPage() {
  if (joinedProgramme()) {
    services::Analytics::shared().logEvent("NetWork_Stick");
    advancedLogger.info("log event NetWork_Stick");
  }
  std::string address = kStickPageAddress;
  // Works on a copy, so the constant keeps its placeholder for the next call. With the language
  // code "de", the path begins with /de/.
  replaceAll(address, "[lang]", KZCommonTool::getLanguageCode());
  showWebPage(*this, address);
}
