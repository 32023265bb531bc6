/*
 * Colours an artist row's name, marker and background; the name keeps its colour when "Label"
 * cannot be found.
 */
#include "app/Views/MusicArtistsTableViewCell.h"

#include "platform/graphics/NamedColor.h"

void MusicArtistsTableViewCell::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) artist.lock()->setTextColor(*label);
  selectView.lock()->setBackgroundColor(systemRed);
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
