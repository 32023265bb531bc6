#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/streaming/SSDPDevice.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The media formats a renderer accepts, from the "Sink" list its ConnectionManager returned:
// one section per major MIME type ("video", "audio", ...), one row per subtype; a subtype with
// DLNA profiles opens them in a FormatInfoViewController. Pushed right after the request was
// sent, it waits (with a spinner) for the answer, which arrives as a "deviceUpdated".
//
// Main thread only: "deviceUpdated" is observed on the main queue.
class ProtocolInfoViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
 public:
  using FormatDict = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
  static constexpr double kHeaderHeight = 40;

  ProtocolInfoViewController() = default;
  ~ProtocolInfoViewController() override;

  // The renderer; set by the creator before the view loads.
  SSDPDevicePtr device;
  const ui::TableViewPtr tableView = ui::TableView::make();
  // Major type -> subtype -> DLNA profile names in the order read; or, after a failed request,
  // the one entry "device_device_error" (localized) -> the error text -> nothing.
  const FormatDict& formatDict() const { return formatDict_; }

  // Reads formatDict from the device's "Sink" list (or its "error").
  void parseProtocolInfo();
  // The reading of one "Sink" list, as parseProtocolInfo does it.
  static FormatDict parseSink(const std::string& sink);
  void onDone();

  // --- Table ---
  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForHeader(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView& tableView, int section) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<ProtocolInfoViewController> self() {
    return std::static_pointer_cast<ProtocolInfoViewController>(shared_from_this());
  }
  // The subtypes of a section with their profiles; null for a section that does not exist.
  const std::map<std::string, std::vector<std::string>>* subtypes(int section) const;

  FormatDict formatDict_;
};
