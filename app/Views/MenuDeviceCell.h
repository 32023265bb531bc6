#pragma once

#include <memory>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A row of the home screen's source tree for a media server found on the network: its name in
// white and, in a smaller line under it, the row's subtitle (the server's address). Both lines
// start at sideMenuTextInset and stop 20 points short of the right edge. Made in code only, new for
// every row. Main thread only.
class MenuDeviceCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "menuDeviceCell";

  static std::shared_ptr<MenuDeviceCell> make(int width);
  // Use `make`: the constraints need the cell in its shared pointer.
  MenuDeviceCell();

  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr titleLabel = ui::Label::make();
  const ui::LabelPtr hostLabel = ui::Label::make();
};
