#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The settings screen: the playback settings in three sections (general, quality, play list).
// Two flags are switches; the other rows push a SettingslistViewController for their value. The
// screen edits SettingsManager::shared().currentSettings in place and keeps no copy.
//
// Whenever the screen is about to disappear (closed, or covered by the option list it pushed) it
// saves the settings and posts kSettingChangedNotification (SettingsManager.h); when the whole
// stack goes while the option list is on top, the list does the same (see
// SettingslistViewController), so that every way of closing the settings reaches the store and
// the observers.
//
// Main thread only; the notification is posted synchronously from the disappearance callback, so
// observers run before the screen has gone.
class SettingsViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 60;
  static constexpr double kHeaderHeight = 40;
  static constexpr double kGeneralFooterHeight = 60;
  static constexpr graphics::Color kSwitchOnTint{12.0 / 255, 0.8, 0.8, 1};

  enum Section { general = 0, quality = 1, playList = 2 };

  SettingsViewController();
  ~SettingsViewController() override;

  // A new screen at the root of the app's navigation controller, presented full screen from
  // `presenter`, animated.
  static std::shared_ptr<SettingsViewController> present(ui::ViewController& presenter);

  // Writes the current settings to the user-defaults store, then posts
  // kSettingChangedNotification.
  static void saveAndNotify();

  // The text of the photo duration: the localized "duration_seconds" with its first "[NUMBER]"
  // replaced by the seconds in decimal digits (appended when the translation lacks it).
  static std::string durationText(int64_t seconds);

  const ui::SwitchPtr keepScreenOnSwitch = std::make_shared<ui::Switch>();
  const ui::SwitchPtr joinProductImprovemnetProgramSwitch = std::make_shared<ui::Switch>();
  const ui::TableViewPtr tableView = ui::TableView::make({}, ui::TableViewStyle::plain);

  void onDone();
  void screenOnChanged();
  void joinProductImprovemnetProgramOnChanged();

  // --- Table ---
  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForHeader(ui::TableView& tableView, int section) override;
  double heightForFooter(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForFooter(ui::TableView& tableView, int section) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  // Every orientation on a tablet, portrait only (and no autorotation) on a phone.
  ui::InterfaceOrientationMask supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The header and footer labels take the view's width: they are made again for the new one.
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;
  void viewWillTransition(graphics::Size size) override;

 private:
  std::shared_ptr<SettingsViewController> self() {
    return std::static_pointer_cast<SettingsViewController>(shared_from_this());
  }
  ui::TableViewCellPtr valueCell(ui::TableView& table, const std::string& titleKey, const std::string& value);
  ui::TableViewCellPtr switchCell(ui::TableView& table, const std::string& identifier, const std::string& titleKey,
                                  const ui::SwitchPtr& toggle, bool on);
};

// Presents `presented` over `controller`, animated. On a tablet the settings (or one of their
// option lists) may still be shown over it: they close first, then `presented` comes. Main thread
// only.
void presentClosingSettings(ui::ViewController& controller, const ui::ViewControllerPtr& presented);
