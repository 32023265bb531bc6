#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/MediaNode.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// What the app knows about one device of the connection check: a header (icon, name, connection
// state), the properties read from its messages and description, for a renderer a row that opens
// the formats it accepts, and for a renderer or a cast TV a playback test with the three demo
// files. The rows follow the device's updates while the screen is open. A playback-test row plays
// through the opener its creator gives (the player screens are not this room's to know).
//
// Main thread only: "deviceUpdated" is observed on the main queue.
class DetailViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  // The properties shown, in row order, and the keys of their row titles.
  static constexpr std::array<const char*, 6> titleList = {"manufacturer", "friendlyName", "deviceType",
                                                           "modelName",    "modelNumber",  "error"};
  static constexpr std::array<const char*, 6> textKeys = {"device_manufacturer",        "device_device_name",
                                                          "device_device_type",         "device_device_model_name",
                                                          "device_device_model_number", "device_device_error"};
  // The playback-test rows, in order: their titles and bundle resources.
  static constexpr std::array<const char*, 3> demos = {"Demo Photo.jpg", "Demo Video.mp4", "Demo Music.mp3"};
  static constexpr double kHeaderHeight = 40;

  // Plays a demo `node` on the renderer of `device`, shown over `opener`. Called on the main thread.
  using DemoOpener =
      std::function<void(ui::ViewController& opener, const MediaNodePtr& node, const SSDPDevicePtr& device)>;

  DetailViewController();
  ~DetailViewController() override;

  // Set by the creator before the view loads.
  SSDPDevicePtr device;
  // What a playback-test row calls; none: the rows open nothing.
  DemoOpener demoOpener;
  const ui::TableViewPtr tableView = ui::TableView::make();
  // The row titles (localized when the screen is made), one per entry of titleList.
  const std::vector<std::string> textList;
  // The property rows shown now: titles and values, same length.
  const std::vector<std::string>& keyList() const { return keyList_; }
  const std::vector<std::string>& valueList() const { return valueList_; }

  // Rebuilds the property rows from the device; a spinner shows while none is known.
  void reloadProperties();
  bool isMediaRenderer() const;
  // Whether a cast receiver of the registry is this same device.
  bool hasCastMatch() const;
  // The node of the demo file of a playback-test row; null when the app has no such file.
  static MediaNodePtr demoNode(int row);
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
  std::shared_ptr<DetailViewController> self() {
    return std::static_pointer_cast<DetailViewController>(shared_from_this());
  }
  void openCompatibility();
  void openDemo(const MediaNodePtr& node);

  std::vector<std::string> keyList_;
  std::vector<std::string> valueList_;
};
