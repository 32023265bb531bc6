#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A song row of the media table ("MusicItemCell"): thumbnail, title, album and the selection
// marker. The table fills it for each row. Main thread only.
class MusicItemTableViewCell : public ui::TableViewCell {
 public:
  explicit MusicItemTableViewCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                                  std::string reuseIdentifier = {})
      : ui::TableViewCell(style, std::move(reuseIdentifier)) {}

  // Called once the interface file has built and connected the cell: the text and background
  // colours of the app's appearance. `musicName` and `albumsName` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> thumbnailImage;
  std::weak_ptr<ui::Label> musicName;
  std::weak_ptr<ui::Label> albumsName;
  std::weak_ptr<ui::ImageView> checkedImage;
};
