/*
 * Colours a song row after loading; one lookup of "Label" serves both texts, so they always match.
 */
#include "app/Views/MusicItemTableViewCell.h"

#include "platform/graphics/NamedColor.h"

void MusicItemTableViewCell::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) {
    musicName.lock()->setTextColor(*label);
    albumsName.lock()->setTextColor(*label);
  }
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
