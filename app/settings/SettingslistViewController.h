#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/services/SettingTypes.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The second level of the settings screen: the values of one setting with a check mark at the
// current one (a tap stores the value and goes back), or, for the photo duration, a picker of 1
// to 60 seconds that stores the value as soon as it comes to rest. It changes
// SettingsManager::shared().currentSettings in memory only: the settings screen saves and tells
// the app when it disappears. When the whole navigation stack goes while this list is on top, the
// settings screen never disappears, so the list saves and tells the app itself.
//
// The creator sets exactly one of the five setting fields (and the title) before pushing it; the
// field chosen selects the mode, the current settings give the check mark and the picker's first
// row. Main thread only.
class SettingslistViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::PickerViewDataSource,
                                   public ui::PickerViewDelegate {
 public:
  static constexpr double kRowHeight = 60;
  static constexpr double kPickerRowHeight = 48;
  static constexpr int kLongestDuration = 60;  // seconds; the shortest is 1

  SettingslistViewController() = default;

  std::optional<TVResolution> resolution;
  std::optional<Transcoding> transcoding;
  std::optional<Quality> videoQuality;
  std::optional<PlayerType> playerType;
  std::optional<int64_t> duration;
  // Made when the view loads: the table in list mode, the picker when `duration` is set.
  ui::TableViewPtr tableView;
  ui::PickerViewPtr picker;

  void onDone();

  // --- Table (list mode) ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  // --- Picker (duration) ---
  int numberOfComponents(ui::PickerView& picker) override;
  int numberOfRowsInComponent(ui::PickerView& picker, int component) override;
  std::optional<std::string> titleForRow(ui::PickerView& picker, int row, int component) override;
  double rowHeightForComponent(ui::PickerView& picker, int component) override;
  void didSelectRow(ui::PickerView& picker, int row, int component) override;

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  std::shared_ptr<SettingslistViewController> self() {
    return std::static_pointer_cast<SettingslistViewController>(shared_from_this());
  }
  void pin(const ui::ViewPtr& content);
};
