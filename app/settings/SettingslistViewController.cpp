/*
 * Edits one field of the live settings, either through a table of its possible values or through a
 * picker of seconds. viewDidLoad builds one of the two, depending on whether duration is set. The
 * table callbacks reach the field through visitListedField, which hands it over with its own enum
 * type, so row count, check mark and stored choice come from the same list of cases. The optionals
 * set by the creator only say which field is meant; the value shown and changed is the one in the
 * shared settings.
 */
#include "app/settings/SettingslistViewController.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/settings/SettingsViewController.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace {

// Returns a reference into the shared settings, not a copy, so an assignment through it takes
// effect at once. currentSettings must already hold an object.
Settings& current() {
  return *SettingsManager::shared().currentSettings;
}

// Calls `visit` with the field of the current settings that the list edits, chosen by the first
// setting field given (in the order resolution, transcoding, video quality, player); false
// without one.
template <typename Visit>
bool visitListedField(const SettingslistViewController& list, Visit&& visit) {
  // Only the presence of an optional counts here, not its content. The branches pass different
  // enum types, so visit has to be a generic lambda. The duration has no branch: in picker mode
  // visit is not called and the result is false.
  Settings& settings = current();
  if (list.resolution) {
    visit(settings.resolution);
  } else if (list.transcoding) {
    visit(settings.transcoding);
  } else if (list.videoQuality) {
    visit(settings.videoQuality);
  } else if (list.playerType) {
    visit(settings.playerType);
  } else {
    return false;
  }
  return true;
}

// The argument serves only to deduce the enum type, which callers holding an auto& field cannot
// name.
template <typename Field>
constexpr auto casesOf(const Field&) {
  return allCases<std::remove_cvref_t<Field>>();
}

}  // namespace

void SettingslistViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The button belongs to this controller's own navigation item, so a strong capture in its
  // handler would keep the controller alive in a cycle.
  std::weak_ptr<SettingslistViewController> weak = self();
  view()->setBackgroundColor(graphics::namedColor("Background"));
  navigationItem()->setLeftBarButtonItem(makeBackButton(
      [weak] {
        if (auto list = weak.lock()) list->onDone();
      },
      graphics::ImageRenderingMode::alwaysTemplate));
  if (!duration) {
    tableView = ui::TableView::make({}, ui::TableViewStyle::grouped);
    tableView->setDataSource(self());
    tableView->setDelegate(self());
    tableView->setTintColor(graphics::namedColor("NavigationBarTint"));
    pin(tableView);
  } else {
    picker = ui::PickerView::make();
    picker->setDataSource(self());
    picker->setDelegate(self());
    pin(picker);
    const int64_t seconds = std::clamp<int64_t>(current().duration, 1, kLongestDuration);
    // Row r stands for r + 1 seconds: a stored 5 selects row 4. Out of range values are clamped
    // for display only, 0 to row 0 and 90 to row 59. The data source must be set before this, as
    // it supplies the rows.
    picker->selectRow(static_cast<int>(seconds - 1), 0, false);
  }
}

void SettingslistViewController::pin(const ui::ViewPtr& content) {
  // Left on, the autoresizing mask would add constraints that conflict with the four below. The
  // content must also be in the view before they are activated, since they relate the two.
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  view()->addSubview(content);
  ui::LayoutConstraint::activate({
      ui::pin(content, view(), ui::LayoutAttribute::left),
      ui::pin(content, view(), ui::LayoutAttribute::right),
      ui::pin(content, view(), ui::LayoutAttribute::top),
      ui::pin(content, view(), ui::LayoutAttribute::bottom),
  });
}

void SettingslistViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (tableView) tableView->reloadData();
}

void SettingslistViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Popped, the settings screen below appears again and saves when it goes. Otherwise the whole
  // stack is leaving (dismissed, or covered) with this list on top, and the settings screen will
  // hear nothing.
  if (!isMovingFromParent()) SettingsViewController::saveAndNotify();
}

void SettingslistViewController::onDone() {
  if (auto navigation = navigationController()) navigation->pop(true);
}

// --- Table ---

int SettingslistViewController::numberOfRows(ui::TableView&, int) {
  int rows = 0;
  visitListedField(*this, [&](auto& field) { rows = static_cast<int>(casesOf(field).size()); });
  return rows;
}

ui::TableViewCellPtr SettingslistViewController::cellForRow(ui::TableView&, const ui::IndexPath& indexPath) {
  // Few rows, each made anew: the check mark never lingers on a reused cell.
  auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle);
  // Row i is cases[i], here as in didSelectRow. The early return leaves only the lambda, so an
  // invalid row still yields a cell, just a blank one.
  visitListedField(*this, [&](auto& field) {
    const auto cases = casesOf(field);
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(cases.size())) return;
    const auto value = cases[static_cast<size_t>(indexPath.row)];
    cell->textLabel()->setText(localizedString(std::string(rawValue(value))));
    cell->setAccessoryType(value == field ? ui::TableViewCellAccessoryType::checkmark
                                          : ui::TableViewCellAccessoryType::none);
  });
  return cell;
}

double SettingslistViewController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return kRowHeight;
}

void SettingslistViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  // The field is stored before the reload, so the check mark has moved by the time the list slides
  // away. An invalid row changes nothing but still goes back.
  visitListedField(*this, [&](auto& field) {
    const auto cases = casesOf(field);
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(cases.size())) return;
    field = cases[static_cast<size_t>(indexPath.row)];
    advancedLogger.info("SettingslistViewController did choose {}", rawValue(field));
  });
  table.reloadData();
  table.deselectRow(indexPath, true);
  if (auto navigation = navigationController()) navigation->pop(true);
}

// --- Picker ---

int SettingslistViewController::numberOfComponents(ui::PickerView&) {
  return 1;
}

int SettingslistViewController::numberOfRowsInComponent(ui::PickerView&, int) {
  return kLongestDuration;
}

std::optional<std::string> SettingslistViewController::titleForRow(ui::PickerView&, int row, int) {
  return SettingsViewController::durationText(row + 1);
}

double SettingslistViewController::rowHeightForComponent(ui::PickerView&, int) {
  return kPickerRowHeight;
}

void SettingslistViewController::didSelectRow(ui::PickerView&, int row, int) {
  // The inverse of the row selection in viewDidLoad: row 4 stores 5 seconds.
  current().duration = std::clamp(row + 1, 1, kLongestDuration);
  advancedLogger.info("SettingslistViewController did choose {} seconds", current().duration);
}
