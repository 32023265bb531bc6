/*
 * Shows the app's settings in a three-section table and lets the user change them. The two
 * switches write straight into the shared `Settings` object, while a tap on a value row pushes a
 * `SettingslistViewController` that starts from the current value. Changes stay in memory until
 * the screen disappears; `saveAndNotify` then stores them and tells the observers. On every
 * appearance the table is reloaded, so a value changed on the pushed screen shows on return.
 * `presentClosingSettings` serves other screens that need to present something while the settings
 * may be open.
 */
#include "app/settings/SettingsViewController.h"

#include <utility>

#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingTypes.h"
#include "app/services/SettingsManager.h"
#include "app/settings/SettingslistViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/Analytics.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace {

// Each identifier has to be the same in `registerCell` and in the dequeue calls. The switch rows
// have one each because their cells hold a particular switch.
constexpr const char* kValueCell = "Value1";
constexpr const char* kJoinProgramCell = "JoinProductImprovemnetProgram";
constexpr const char* kKeepScreenOnCell = "KeepScreenOn";
constexpr const char* kNumberPlaceholder = "[NUMBER]";
constexpr double kLabelLeft = 15;
constexpr double kFooterSideMargins = 30;
constexpr double kFontSize = 16;
// A title too wide for its row wraps to a second line at its full size (a row has room for two);
// a shrinking font never goes below what reads comfortably beside the other rows' 16 points.
constexpr int kTitleLines = 2;
// From 16 points a title shrinks to 12.8 at the least.
constexpr double kMinimumTitleScale = 0.8;
constexpr int kFooterLines = 4;
constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kClear{0, 0, 0, 0};

// Row order of the general and quality sections.
enum GeneralRow { playerRow = 0, joinProgramRow = 1, keepScreenOnRow = 2 };
enum QualityRow { resolutionRow = 0, transcodingRow = 1, videoQualityRow = 2 };

// Dereferenced without a check, so the settings have to be in place before this screen is used.
// Fetching them on each call means that no pointer to an older object is kept.
Settings& current() {
  return *SettingsManager::shared().currentSettings;
}

// Black stands in when the asset colour is not found, so labels still get a colour.
graphics::Color labelColor() {
  return graphics::namedColor("Label").value_or(kBlack);
}

void styleTitle(ui::Label& title) {
  title.setFont(graphics::Font::system(kFontSize));
  title.setNumberOfLines(kTitleLines);
  title.setAdjustsFontSizeToFitWidth(true);
  title.setMinimumScaleFactor(kMinimumTitleScale);
}

template <typename E>
std::string localizedValue(E value) {
  // The raw value of the enum serves as the key of the translation, so a new enum value needs an
  // entry of that name in the string tables.
  return localizedString(std::string(rawValue(value)));
}

}  // namespace

SettingsViewController::SettingsViewController() = default;

SettingsViewController::~SettingsViewController() = default;

std::shared_ptr<SettingsViewController> SettingsViewController::present(ui::ViewController& presenter) {
  auto screen = std::make_shared<SettingsViewController>();
  // The navigation controller is needed for more than the title bar: `didSelectRow` pushes the
  // list screens onto it.
  auto navigation = NavigationController::withRoot(screen);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  presenter.present(navigation, true);
  return screen;
}

void SettingsViewController::saveAndNotify() {
  // Saved before the post, so an observer that reads the stored settings in its handler finds the
  // new values.
  current().save();
  foundation::NotificationCenter::defaultCenter().post(kSettingChangedNotification);
}

// Example: for 5 seconds, "[NUMBER] seconds" gives "5 seconds". A translation without the
// placeholder, such as "Seconds", gives "Seconds 5", so the number is never lost.
std::string SettingsViewController::durationText(int64_t seconds) {
  std::string text = localizedString("duration_seconds");
  const std::string number = std::to_string(seconds);
  const auto at = text.find(kNumberPlaceholder);
  if (at == std::string::npos) return text + " " + number;
  return text.replace(at, std::char_traits<char>::length(kNumberPlaceholder), number);
}

// --- View life cycle ---

void SettingsViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The closures handed to the bar button and the switches live as long as this screen does;
  // holding it strongly there would keep it from being freed.
  std::weak_ptr<SettingsViewController> weak = self();
  navigationItem()->setTitle(localizedString("Settings"));
  if (!navigationItem()->leftBarButtonItem()) {
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
      if (auto screen = weak.lock()) screen->onDone();
    }));
  }
  keepScreenOnSwitch->setOnTintColor(kSwitchOnTint);
  joinProductImprovemnetProgramSwitch->setOnTintColor(kSwitchOnTint);

  tableView->setFrame(view()->bounds());
  // Lets the table follow the view's size, as its frame is set only once here.
  tableView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  tableView->setRowHeight(kRowHeight);
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  // The maker runs when a new cell is needed, not on each reuse, so it sets what is the same for
  // all value rows; `valueCell` sets what differs.
  tableView->registerCell(kValueCell, [] {
    auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::value1);
    styleTitle(*cell->textLabel());
    cell->detailTextLabel()->setFont(graphics::Font::system(kFontSize));
    cell->setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
    return cell;
  });
  // Each switch row owns its switch for the screen's life; the action is bound once, here.
  const auto switchRow = [this, weak](const char* identifier, const ui::SwitchPtr& toggle,
                                      void (SettingsViewController::*action)()) {
    // One closure serves both switches: `action` is a pointer to the member function to call,
    // applied to the screen if it still exists.
    toggle->addTarget(this, ui::ControlEvent::valueChanged, [weak, action] {
      if (auto screen = weak.lock()) ((*screen).*action)();
    });
    // The cell shows the screen's own switch instead of making one. A view can have only one
    // parent, so each switch needs an identifier of its own and must appear in a single row.
    tableView->registerCell(identifier, [toggle] {
      auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle);
      styleTitle(*cell->textLabel());
      cell->setAccessoryType(ui::TableViewCellAccessoryType::none);
      cell->setAccessoryView(toggle);
      return cell;
    });
  };
  switchRow(kJoinProgramCell, joinProductImprovemnetProgramSwitch,
            &SettingsViewController::joinProductImprovemnetProgramOnChanged);
  switchRow(kKeepScreenOnCell, keepScreenOnSwitch, &SettingsViewController::screenOnChanged);

  // Empty clear views above and below the rows: no separators below the last one.
  auto header = ui::View::make();
  header->setBackgroundColor(kClear);
  tableView->setTableHeaderView(header);
  auto footer = ui::View::make();
  footer->setBackgroundColor(kClear);
  tableView->setTableFooterView(footer);
  view()->addSubview(tableView);

  // The button set above takes the place of the standard back button; without this line both could
  // claim the left side.
  navigationItem()->setHidesBackButton(true);
  if (auto navigation = navigationController()) navigation->navigationBar()->setTranslucent(false);

  // The screen view is reported only for users who have joined the improvement program. The flag
  // is read once per load, so a change of the switch counts from the next time the screen is
  // opened.
  if (current().joinedProductImprovemnetProgram) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "SettingsView"}});
    advancedLogger.info("log event GAScreen.settings");
  }
}

void SettingsViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  navigationItem()->setTitle(localizedString("Settings"));
  // A list screen pushed from here may have changed a setting, and the rows show the values they
  // had when last built.
  tableView->reloadData();
}

void SettingsViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Also runs when a list screen is pushed over this one, not just on closing, and posts even if
  // nothing was changed. Observers therefore have to cope with repeated notifications.
  saveAndNotify();
}

void SettingsViewController::willAnimateRotation(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willAnimateRotation(orientation, duration);
  // The section headers and footers have fixed frames worked out from the view's width, so they
  // have to be built again for a new one.
  tableView->reloadData();
}

void SettingsViewController::viewWillTransition(graphics::Size size) {
  ui::ViewController::viewWillTransition(size);
  tableView->reloadData();
}

ui::InterfaceOrientationMask SettingsViewController::supportedInterfaceOrientations() const {
  // Tablets turn freely and phones stay upright; `shouldAutorotate` has to give the matching
  // answer.
  return isPad() ? ui::InterfaceOrientationMask::all : ui::InterfaceOrientationMask::portrait;
}

bool SettingsViewController::shouldAutorotate() const {
  return isPad();
}

// --- Actions ---

void SettingsViewController::onDone() {
  advancedLogger.info("SettingsViewController did tap done button");
  dismiss(true);
}

void SettingsViewController::screenOnChanged() {
  // Changes only the object in memory; `viewWillDisappear` stores it.
  current().keepScreenOn = keepScreenOnSwitch->isOn();
  advancedLogger.info("SettingsViewController keep the device awake changed to {}", current().keepScreenOn);
}

void SettingsViewController::joinProductImprovemnetProgramOnChanged() {
  // Like the other switch, this waits for `viewWillDisappear` to be stored.
  current().joinedProductImprovemnetProgram = joinProductImprovemnetProgramSwitch->isOn();
  advancedLogger.info("SettingsViewController product improvement program changed to {}",
                      current().joinedProductImprovemnetProgram);
}

// --- Table ---

int SettingsViewController::numberOfSections(ui::TableView&) {
  // General, quality and play list; a new section also needs its case in the row count, cell,
  // header and tap methods.
  return 3;
}

int SettingsViewController::numberOfRows(ui::TableView&, int section) {
  switch (section) {
    case general:
    case quality:
      // Has to match the three rows of `GeneralRow` and of `QualityRow`.
      return 3;
    case playList:
      return 1;
    default:
      return 0;
  }
}

ui::TableViewCellPtr SettingsViewController::valueCell(ui::TableView& table, const std::string& titleKey,
                                                       const std::string& value) {
  // A reused cell needs no reset of its accessory, because all cells under this identifier carry
  // the same disclosure arrow.
  auto cell = table.dequeueReusableCell(kValueCell);
  cell->textLabel()->setText(localizedString(titleKey));
  cell->textLabel()->setTextColor(labelColor());
  cell->detailTextLabel()->setText(value);
  cell->setBackgroundColor(graphics::namedColor("Background"));
  return cell;
}

ui::TableViewCellPtr SettingsViewController::switchCell(ui::TableView& table, const std::string& identifier,
                                                        const std::string& titleKey, const ui::SwitchPtr& toggle,
                                                        bool on) {
  auto cell = table.dequeueReusableCell(identifier);
  cell->textLabel()->setText(localizedString(titleKey));
  cell->textLabel()->setTextColor(labelColor());
  cell->setBackgroundColor(graphics::namedColor("Background"));
  // The switch outlives its cell, so it is set from the stored value on each build and cannot show
  // an outdated state.
  toggle->setOn(on);
  return cell;
}

ui::TableViewCellPtr SettingsViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  // A reference to the shared object, so each row shows the value as it is at this moment,
  // including switch changes not yet saved.
  const Settings& settings = current();
  if (indexPath.section == general) {
    if (indexPath.row == joinProgramRow) {
      return switchCell(table, kJoinProgramCell, "participate_kelo_product_improvement_program",
                        joinProductImprovemnetProgramSwitch, settings.joinedProductImprovemnetProgram);
    }
    if (indexPath.row == keepScreenOnRow) {
      return switchCell(table, kKeepScreenOnCell, "keep_the_device_awake", keepScreenOnSwitch, settings.keepScreenOn);
    }
    // Whatever is not one of the two switch rows is taken as the player row; the quality section
    // ends in the same way with the photo resolution.
    return valueCell(table, "player", localizedValue(settings.playerType));
  }
  if (indexPath.section == quality) {
    if (indexPath.row == transcodingRow) {
      return valueCell(table, "Video_Transcoding", localizedValue(settings.transcoding));
    }
    if (indexPath.row == videoQualityRow)
      return valueCell(table, "Video_Quality", localizedValue(settings.videoQuality));
    return valueCell(table, "Photo_Resolution", localizedValue(settings.resolution));
  }
  // Reached for the play list section, whose one row is the photo duration.
  return valueCell(table, "photo_duration", durationText(settings.duration));
}

double SettingsViewController::heightForHeader(ui::TableView&, int) {
  return kHeaderHeight;
}

double SettingsViewController::heightForFooter(ui::TableView&, int section) {
  // Only the general section has a footer; the value here has to agree with `viewForFooter`, which
  // returns no view for the others.
  return section == general ? kGeneralFooterHeight : 0;
}

ui::ViewPtr SettingsViewController::viewForHeader(ui::TableView&, int section) {
  std::string title;
  switch (section) {
    case general:
      title = foundation::toUpperAscii(localizedString("General"));
      break;
    case quality:
      title = foundation::toUpperAscii(localizedString("Quality"));
      break;
    default:
      title = localizedString("play_list");
      break;
  }
  // The width is read at build time, which is why a rotation reloads the table.
  const double width = view()->bounds().size.width;
  auto header = ui::View::make({{0, 0}, {width, kHeaderHeight}});
  header->setBackgroundColor(graphics::namedColor("HeaderOrFooter"));
  auto label = ui::Label::make({{kLabelLeft, 0}, {width, kHeaderHeight}});
  label->setFont(graphics::Font::named("HelveticaNeue", 13));
  label->setTextColor(labelColor());
  label->setText(title);
  header->addSubview(label);
  return header;
}

ui::ViewPtr SettingsViewController::viewForFooter(ui::TableView&, int section) {
  if (section != general) return nullptr;
  const double width = view()->bounds().size.width;
  auto footer = ui::View::make({{0, 0}, {width, kGeneralFooterHeight}});
  footer->setBackgroundColor(graphics::namedColor("HeaderOrFooter"));
  // The side margins are twice the left offset, which centres the text: in a view 375 wide the
  // label is 345 wide and runs from 15 to 360.
  auto label = ui::Label::make({{kLabelLeft, 0}, {width - kFooterSideMargins, kGeneralFooterHeight}});
  label->setFont(graphics::Font::named("HelveticaNeue-Light", 14));
  label->setTextColor(labelColor());
  label->setNumberOfLines(kFooterLines);
  label->setLineBreakMode(ui::LineBreakMode::wordWrap);
  label->setText(localizedString("keep_the_device_awake_during_content_playing_for_a_better_transfer_performance"));
  footer->addSubview(label);
  return footer;
}

void SettingsViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  const Settings& settings = current();
  // Made before the row is known and simply dropped for a switch row. Each branch fills in just
  // the one field that belongs to its row and leaves the others as constructed.
  auto list = std::make_shared<SettingslistViewController>();
  bool opens = true;
  if (indexPath.section == general && indexPath.row == playerRow) {
    list->playerType = settings.playerType;
    list->setTitle(localizedString("player"));
  } else if (indexPath.section == quality && indexPath.row == resolutionRow) {
    list->resolution = settings.resolution;
    list->setTitle(localizedString("Photo_Resolution"));
  } else if (indexPath.section == quality && indexPath.row == transcodingRow) {
    list->transcoding = settings.transcoding;
    list->setTitle(localizedString("Video_Transcoding"));
  } else if (indexPath.section == quality && indexPath.row == videoQualityRow) {
    list->videoQuality = settings.videoQuality;
    list->setTitle(localizedString("Video_Quality"));
  } else if (indexPath.section == playList) {
    list->duration = settings.duration;
    list->setTitle(localizedString("photo_duration"));
  } else {
    opens = false;  // a switch row
  }
  if (opens) {
    advancedLogger.info("SettingsViewController did tap row {} of section {}", indexPath.row, indexPath.section);
    // Without a navigation controller there is nothing to push onto, and the tap only clears the
    // highlight.
    if (auto navigation = navigationController()) navigation->push(list, true);
  }
  // Done for switch rows as well, which would otherwise stay highlighted.
  table.deselectRow(indexPath, true);
}

// A controller can present only one screen at a time. On a tablet with the settings open, they are
// therefore dismissed first and `presented` follows once that is finished; in other cases it is
// presented directly.
void presentClosingSettings(ui::ViewController& controller, const ui::ViewControllerPtr& presented) {
  // Both settings screens are looked for, since the top one is the list screen after a value row
  // was tapped. An open navigation controller showing anything else is left alone.
  if (auto settings = std::dynamic_pointer_cast<ui::NavigationController>(controller.presentedViewController());
      isPad() && settings &&
      (std::dynamic_pointer_cast<SettingsViewController>(settings->topViewController()) ||
       std::dynamic_pointer_cast<SettingslistViewController>(settings->topViewController()))) {
    // `presented` is held strongly so that it survives until the dismissal ends, while the
    // presenting controller is held weakly and may go away in between, in which case nothing is
    // shown.
    controller.dismiss(true, [weak = controller.weak_from_this(), presented] {
      if (auto screen = weak.lock()) screen->present(presented, true);
    });
    return;
  }
  controller.present(presented, true);
}
