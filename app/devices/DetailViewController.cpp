/*
 * Presents one device as a table of two or three sections and follows its updates.
 * reloadProperties turns the device's properties into two parallel lists, and the property rows
 * are counted and filled from those lists, so they are rebuilt before the table reloads. The
 * formats row and the playback section depend on isMediaRenderer and hasCastMatch, asked again at
 * each count. Tapping the formats row sends a request and pushes the next screen without waiting;
 * tapping a demo row builds a media node for demoOpener. The device must be set before the view
 * loads, because the title and first rows are read there.
 */
#include "app/devices/DetailViewController.h"

#include <filesystem>
#include <utility>

#include "app/Views/CellStyle.h"
#include "app/Views/InfoCell.h"
#include "app/Views/PropertyCell.h"
#include "app/Views/TextCell.h"
#include "app/Views/ViewHelpers.h"
#include "app/devices/CommonCell.h"
#include "app/devices/ConnectionViewController.h"
#include "app/devices/ProtocolInfoViewController.h"
#include "app/localmedia/LocalDemoServer.h"
#include "app/model/DemoThumbFactory.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/LocalDemoItem.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/UPnPDeviceTypes.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ProgressHUD.h"

namespace {

using foundation::NotificationCenter;

// Where the demo files sit among the bundle's resources.
constexpr const char* kDemoFolder = "media";

std::vector<std::string> localizedTitles() {
  std::vector<std::string> titles;
  for (const char* key : DetailViewController::textKeys) titles.push_back(localizedString(key));
  return titles;
}

// "urn:schemas-upnp-org:device:MediaRenderer:1" reads as "MediaRenderer"; a type without ":"
// ("Chromecast") as itself.
std::string shownType(const std::string& type) {
  // Only the part between the last two colons is kept, which drops the version at the end. In
  // "a:b:1" last is 3 and before is 1, so start is 2 and the result is "b". In "b:1" there is no
  // earlier colon, so the part starts at 0.
  const size_t last = type.rfind(':');
  if (last == std::string::npos) return type;
  // With the only colon at position 0, last - 1 would wrap round to the largest size_t and the
  // search would find that same colon again. The check makes ":1" give an empty string.
  const size_t before = last == 0 ? std::string::npos : type.rfind(':', last - 1);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  return type.substr(start, last - start);
}

}  // namespace

DetailViewController::DetailViewController() : textList(localizedTitles()) {}

// Covers a screen that goes away without onDone; the observer is registered under this pointer,
// which must not stay in the center after the object is gone.
DetailViewController::~DetailViewController() {
  NotificationCenter::defaultCenter().removeObserver(this);
}

// Looks for the renderer type anywhere inside the full type string, so the text around it does not
// matter. It is false until a type is known, so a later update can turn it true and add the
// formats row and the third section.
bool DetailViewController::isMediaRenderer() const {
  if (!device) return false;
  auto type = device->properties.get("deviceType");
  return type && type->find(kMediaRendererType) != std::string::npos;
}

// Matches by uuid and not by type, so a device that is no media renderer can still get the
// playback section, though not the formats row.
bool DetailViewController::hasCastMatch() const {
  return device && castRendererMatching(device->uuid());
}

void DetailViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The callbacks below hold the screen weakly: a strong pointer kept by the notification center
  // would keep the screen alive, and its destructor, which removes the observer, would not run.
  std::weak_ptr<DetailViewController> weak = self();
  installSelfSizingTable(view(), tableView, 48);
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  tableView->registerCell(InfoCell::reuseIdentifier, [] { return std::make_shared<InfoCell>(); });
  tableView->registerCell(PropertyCell::reuseIdentifier, [] { return std::make_shared<PropertyCell>(); });
  tableView->registerCell(TextCell::reuseIdentifier, [] { return std::make_shared<TextCell>(); });
  tableView->registerCell(CommonCell::reuseIdentifier, [] { return std::make_shared<CommonCell>(); });

  auto back = makeBackButton(
      [weak] {
        if (auto screen = weak.lock()) screen->onDone();
      },
      graphics::ImageRenderingMode::alwaysTemplate);
  // The arrow takes the bar's light tint: the dark "Label" colour would vanish on the navy bar.
  navigationItem()->setLeftBarButtonItem(back);

  // Any device's update may be this one's (its description, its formats, an embedded record).
  NotificationCenter::defaultCenter().addObserver(this, kDeviceUpdatedNotification,
                                                  NotificationCenter::Delivery::mainQueue,
                                                  [weak](const foundation::Notification& notification) {
                                                    auto screen = weak.lock();
                                                    if (!screen || !notification.object) return;
                                                    // The rows must be rebuilt first, because reloadData
                                                    // makes the table ask for counts and cells that come
                                                    // from the two lists.
                                                    screen->reloadProperties();
                                                    screen->tableView->reloadData();
                                                  });

  if (device) navigationItem()->setTitle(device->properties.get("remoteHost"));
  if (isPad()) {
    navigationItem()->setBackBarButtonItem(ui::BarButtonItem::withTitle(""));
  }
  reloadProperties();
}

// Starts from empty lists each time, so a property the device no longer has loses its row.
// Properties without a value are skipped, so row numbers do not match positions in titleList.
void DetailViewController::reloadProperties() {
  keyList_.clear();
  valueList_.clear();
  // Relies on "error" being the last entry of titleList: once the type is known, the loop leaves
  // that entry out. A typed device therefore shows at most five properties.
  const bool typed = device && device->properties.contains("deviceType");
  for (size_t i = 0; device && i < titleList.size(); ++i) {
    // A description error matters only while the device has no type.
    if (typed && i == titleList.size() - 1) continue;
    auto value = device->properties.get(titleList[i]);
    if (!value) continue;
    keyList_.push_back(textList[i]);
    // The key is made a std::string because == on two const char* would compare addresses, not
    // text.
    valueList_.push_back(std::string(titleList[i]) == "deviceType" ? shownType(*value) : *value);
  }
  // Runs after each rebuild, so the spinner goes with the first update that brings a property and
  // stays while there is none, also when no device is set.
  if (!keyList_.empty()) {
    ui::ProgressHUD::hideAllHUDsForView(view(), true);
  } else {
    showHUD(*this);
  }
}

void DetailViewController::onDone() {
  // Removed before the pop, so that an update arriving during the animation no longer rebuilds the
  // rows of a closing screen.
  NotificationCenter::defaultCenter().removeObserver(this);
  if (auto navigation = navigationController()) navigation->pop(true);
}

// --- Table ---

int DetailViewController::numberOfSections(ui::TableView&) {
  return isMediaRenderer() || hasCastMatch() ? 3 : 2;
}

int DetailViewController::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return 1;
  // A renderer with five known properties has six rows: 0 to 4 are properties and 5 opens the
  // formats. didSelectRow finds that last row by the same sum.
  if (section == 1) return static_cast<int>(keyList_.size()) + (isMediaRenderer() ? 1 : 0);
  return static_cast<int>(demos.size());
}

ui::TableViewCellPtr DetailViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  if (indexPath.section == 0) {
    auto cell = std::static_pointer_cast<InfoCell>(table.dequeueReusableCell(InfoCell::reuseIdentifier, indexPath));
    cell->configure(device);
    return cell;
  }
  if (indexPath.section == 1) {
    const auto row = static_cast<size_t>(indexPath.row);
    if (row < keyList_.size()) {
      auto cell =
          std::static_pointer_cast<PropertyCell>(table.dequeueReusableCell(PropertyCell::reuseIdentifier, indexPath));
      cell->titleView->setText(keyList_[row]);
      cell->valueView->setText(valueList_[row]);
      // Long values wrap at the row's final width before the row is measured.
      cell->setNeedsLayout();
      cell->setNeedsUpdateConstraints();
      cell->layoutIfNeeded();
      cell->updateConstraintsIfNeeded();
      return cell;
    }
    // A row past the properties can only be the formats row, since numberOfRows adds one row for a
    // renderer and none otherwise.
    auto cell = std::static_pointer_cast<TextCell>(table.dequeueReusableCell(TextCell::reuseIdentifier, indexPath));
    cell->configure(localizedString("device_compatibility"), true);
    return cell;
  }
  auto cell = std::static_pointer_cast<CommonCell>(table.dequeueReusableCell(CommonCell::reuseIdentifier, indexPath));
  const auto row = static_cast<size_t>(std::clamp(indexPath.row, 0, static_cast<int>(demos.size()) - 1));
  cell->titleView->setText(demos[row]);
  // The pictures are chosen by position, so this order has to follow demos: photo, video, then
  // music.
  cell->iconView->setImage(row == 0   ? DemoThumbFactory::demoPhotoImage()
                           : row == 1 ? DemoThumbFactory::shared().videoThumb()
                                      : DemoThumbFactory::shared().audioThumb());
  return cell;
}

double DetailViewController::heightForHeader(ui::TableView&, int section) {
  return section == 0 ? 0 : kHeaderHeight;
}

ui::ViewPtr DetailViewController::viewForHeader(ui::TableView& table, int section) {
  std::optional<std::string> title;
  if (section > 0) title = localizedString(section == 1 ? "device_device_info" : "playback_test");
  return makeSectionHeader(table.bounds().size.width, heightForHeader(table, section), table.backgroundColor(), title);
}

void DetailViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  // The formats row has no fixed index; it sits right after the properties, at keyList_.size().
  if (indexPath.section == 1 && indexPath.row == static_cast<int>(keyList_.size()) && isMediaRenderer()) {
    openCompatibility();
  } else if (indexPath.section == 2) {
    if (auto node = demoNode(indexPath.row)) openDemo(node);
  }
  table.deselectRow(indexPath, true);
}

void DetailViewController::openCompatibility() {
  if (!device) return;
  // The callback holds the device weakly, so a pending request does not keep it alive; an answer
  // for a device that is gone is dropped.
  std::weak_ptr<SSDPDevice> weakDevice = device;
  // The next screen waits for the answer: it arrives as the device's "deviceUpdated".
  device->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt,
                     [weakDevice](const SSDPDevice::ActionAnswer& answer) {
                       if (auto target = weakDevice.lock()) SSDPDevice::handleProtocolInfo(answer, target);
                     });
  auto formats = std::make_shared<ProtocolInfoViewController>();
  formats->device = device;
  if (auto navigation = navigationController()) navigation->push(formats, true);
}

// A row outside 0 to 2 is clamped, so 7 gives the music file. kFiles splits each name and
// extension for the bundle lookup and must keep the order of demos, or a row would play another
// file than its title says. Audio gets artwork from the thumb factory.
MediaNodePtr DetailViewController::demoNode(int row) {
  static constexpr std::array<std::pair<const char*, const char*>, 3> kFiles = {
      {{"Demo Photo", "jpg"}, {"Demo Video", "mp4"}, {"Demo Music", "mp3"}}};
  const auto& [name, type] = kFiles[static_cast<size_t>(std::clamp(row, 0, 2))];
  auto path = foundation::Bundle::main().pathForResource(name, type, kDemoFolder);
  if (!path) return nullptr;
  auto item = std::make_shared<LocalDemoItem>(foundation::Url::fileUrl(*path));
  if (item->type() == BAItemType::audioItem) item->setAlbumArt(DemoThumbFactory::demoAudioArtworkPath());
  return MediaNode::make(item, std::make_shared<LocalDemoServer>());
}

void DetailViewController::openDemo(const MediaNodePtr& node) {
  if (demoOpener) demoOpener(*this, node, device);
}
