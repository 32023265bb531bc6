#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// An artist row of the media table ("MusicArtistsCell"): the name and the selection marker, the
// marker on a red ground. The table fills it for each row. Main thread only.
class MusicArtistsTableViewCell : public ui::TableViewCell {
 public:
  // The platform's system red.
  static constexpr graphics::Color systemRed{1, 59.0 / 255, 48.0 / 255, 1};

  explicit MusicArtistsTableViewCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                                     std::string reuseIdentifier = {})
      : ui::TableViewCell(style, std::move(reuseIdentifier)) {}

  // Called once the interface file has built and connected the cell: the text and background
  // colours of the app's appearance. `artist` and `selectView` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::Label> artist;
  std::weak_ptr<ui::ImageView> selectView;
};
