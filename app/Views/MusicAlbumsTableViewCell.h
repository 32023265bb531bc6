#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// An album row of the media table ("MusicAlbumsCell"): artwork, title and the selection marker.
// The table fills it for each row. Main thread only.
class MusicAlbumsTableViewCell : public ui::TableViewCell {
 public:
  explicit MusicAlbumsTableViewCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                                    std::string reuseIdentifier = {})
      : ui::TableViewCell(style, std::move(reuseIdentifier)) {}

  // Called once the interface file has built and connected the cell: the text and background
  // colours of the app's appearance. `thumbnailImage` and `albumsName` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> thumbnailImage;
  std::weak_ptr<ui::Label> albumsName;
  std::weak_ptr<ui::ImageView> selectView;
};
