#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/services/DisplayModeManager.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A row of the tab selector ("item"): the library's icon, its title and a check mark on the
// selected row. The selector fills it for each row. Main thread only.
class BMTableViewCell : public ui::TableViewCell {
 public:
  // One row of the tab selector.
  struct BMTableViewCellItems {
    std::optional<graphics::Image> image;          // when the row is not the selected one
    std::optional<graphics::Image> selectedImage;  // when it is
    std::optional<std::string> text;
    std::optional<MediaItemsRootSourceType> type;
  };

  explicit BMTableViewCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                           std::string reuseIdentifier = {})
      : ui::TableViewCell(style, std::move(reuseIdentifier)) {}

  // Called once the interface file has built and connected the cell. The row is styled by its
  // owner, so there is nothing to do here.
  virtual void awakeFromNib() {}

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> mediaImageView;
  std::weak_ptr<ui::ImageView> checkImageView;
  std::weak_ptr<ui::Label> mediaTitleLabel;
};
