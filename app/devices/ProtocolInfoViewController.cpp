/*
 * Turns a renderer's "Sink" text into a nested map and shows it as sections and rows. parseSink
 * does the reading and parseProtocolInfo stores the result in formatDict_, from which the table
 * callbacks take their counts, titles and rows. If nothing is known when the view loads, a spinner
 * shows and the next device update reads the properties again. Sections and rows are positions in
 * sorted maps, so they follow the alphabet and not the order in the text. Tapping a subtype with
 * profiles pushes a screen that lists them.
 */
#include "app/devices/ProtocolInfoViewController.h"

#include <iterator>
#include <string_view>

#include "app/Views/CellStyle.h"
#include "app/Views/TextCell.h"
#include "app/Views/ViewHelpers.h"
#include "app/devices/FormatInfoViewController.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ProgressHUD.h"

namespace {

using foundation::NotificationCenter;

constexpr std::string_view kProfileKey = "DLNA.ORG_PN";
constexpr std::string_view kProfilePrefix = "DLNA.ORG_PN=";
constexpr ui::EdgeInsets kRowSeparator{0, 20, 0, 0};

// Every piece between separators, empty ones included, nothing trimmed.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    // The piece is added before the end is tested, so the text after the last separator counts
    // too: "a," gives "a" and "", and an empty text gives one empty piece.
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

ProtocolInfoViewController::~ProtocolInfoViewController() {
  NotificationCenter::defaultCenter().removeObserver(this);
}

// Reads "http-get:*:video/mp4:DLNA.ORG_PN=X;DLNA.ORG_OP=01" as video, then mp4, then the one
// profile "X"; the other parameter is passed over. An entry with fewer than three fields, or a
// type without "/", is skipped and the rest are still read.
ProtocolInfoViewController::FormatDict ProtocolInfoViewController::parseSink(const std::string& sink) {
  FormatDict formats;
  if (sink.empty()) return formats;
  // An entry reads "protocol:network:major/minor:additional info".
  for (const std::string& entry : split(sink, ',')) {
    auto fields = split(entry, ':');
    if (fields.size() < 3) continue;
    auto mime = split(fields[2], '/');
    if (mime.size() < 2) continue;
    // Indexing creates the subtype even if no profile follows, so it still gets a row; this must
    // come before the check for a fourth field. Entries that repeat a subtype add to the same
    // list, and repeated profiles are kept.
    auto& profiles = formats[mime[0]][mime[1]];
    if (fields.size() < 4) continue;
    for (std::string piece : split(fields[3], ';')) {
      if (piece.find(kProfileKey) == std::string::npos) continue;
      replaceAll(piece, kProfilePrefix, "");
      profiles.push_back(std::move(piece));
    }
  }
  return formats;
}

// "Sink" wins over "error": the error is looked at only when there is no "Sink" at all. An empty
// "Sink" leaves the map empty.
void ProtocolInfoViewController::parseProtocolInfo() {
  formatDict_.clear();
  if (!device) return;
  if (auto sink = device->properties.get("Sink")) {
    formatDict_ = parseSink(*sink);
  } else if (auto error = device->properties.get("error")) {
    // The error takes the form of a section with one row, so the table needs no special case. Its
    // empty profile list makes the row one that opens nothing.
    formatDict_[localizedString("device_device_error")][*error] = {};
  }
}

void ProtocolInfoViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  std::weak_ptr<ProtocolInfoViewController> weak = self();
  installSelfSizingTable(view(), tableView, 48);
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  tableView->registerCell(TextCell::reuseIdentifier, [] { return std::make_shared<TextCell>(); });
  view()->setBackgroundColor(kGroupedBackgroundColor);
  navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
    if (auto screen = weak.lock()) screen->onDone();
  }));
  // Whichever device reports first ends the wait: a renderer that never answers leaves an empty
  // list rather than a spinner that never goes.
  NotificationCenter::defaultCenter().addObserver(this, kDeviceUpdatedNotification,
                                                  NotificationCenter::Delivery::mainQueue,
                                                  [weak](const foundation::Notification&) {
                                                    auto screen = weak.lock();
                                                    if (!screen) return;
                                                    // Only an empty map is read again, so rows already
                                                    // on show do not change under the user when other
                                                    // devices report.
                                                    if (screen->formatDict_.empty()) {
                                                      screen->parseProtocolInfo();
                                                      screen->tableView->reloadData();
                                                    }
                                                    ui::ProgressHUD::hideAllHUDsForView(screen->view(), true);
                                                  });
  navigationItem()->setTitle(localizedString("device_compatibility"));
  // The answer may have been stored before this view loaded, in which case the rows show at once
  // and no spinner is needed.
  parseProtocolInfo();
  if (formatDict_.empty()) {
    showHUD(*this);
  } else {
    ui::ProgressHUD::hideAllHUDsForView(view(), true);
  }
}

void ProtocolInfoViewController::onDone() {
  NotificationCenter::defaultCenter().removeObserver(this);
  if (auto navigation = navigationController()) navigation->pop(true);
}

// Counts along the sorted map: with "audio" and "video" present, section 0 is audio and section 1
// is video. The pointer leads into formatDict_, so it must not be kept across a parseProtocolInfo,
// which clears the map.
const std::map<std::string, std::vector<std::string>>* ProtocolInfoViewController::subtypes(int section) const {
  if (section < 0 || section >= static_cast<int>(formatDict_.size())) return nullptr;
  return &std::next(formatDict_.begin(), section)->second;
}

int ProtocolInfoViewController::numberOfSections(ui::TableView&) {
  return static_cast<int>(formatDict_.size());
}

int ProtocolInfoViewController::numberOfRows(ui::TableView&, int section) {
  auto entries = subtypes(section);
  return entries ? static_cast<int>(entries->size()) : 0;
}

ui::TableViewCellPtr ProtocolInfoViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = std::static_pointer_cast<TextCell>(table.dequeueReusableCell(TextCell::reuseIdentifier, indexPath));
  auto entries = subtypes(indexPath.section);
  if (entries && indexPath.row >= 0 && indexPath.row < static_cast<int>(entries->size())) {
    const auto& [subtype, profiles] = *std::next(entries->begin(), indexPath.row);
    // The flag is true just for the subtypes that didSelectRow will open.
    cell->configure(subtype, !profiles.empty());
  }
  cell->setSeparatorInset(kRowSeparator);
  return cell;
}

double ProtocolInfoViewController::heightForHeader(ui::TableView&, int) {
  return kHeaderHeight;
}

ui::ViewPtr ProtocolInfoViewController::viewForHeader(ui::TableView& table, int section) {
  std::optional<std::string> title;
  if (section >= 0 && section < static_cast<int>(formatDict_.size()))
    title = std::next(formatDict_.begin(), section)->first;
  return makeSectionHeader(table.bounds().size.width, kHeaderHeight, table.backgroundColor(), title);
}

void ProtocolInfoViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto entries = subtypes(indexPath.section);
  if (entries && indexPath.row >= 0 && indexPath.row < static_cast<int>(entries->size())) {
    const auto& [subtype, profiles] = *std::next(entries->begin(), indexPath.row);
    if (!profiles.empty()) {
      auto formats = std::make_shared<FormatInfoViewController>();
      formats->setTitle(subtype);
      // The profiles are copied, so the pushed screen does not depend on this map staying as it
      // is.
      formats->formatInfo = profiles;
      if (auto navigation = navigationController()) navigation->push(formats, true);
    }
  }
  table.deselectRow(indexPath, true);
}
