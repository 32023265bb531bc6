/*
 * Colours an album row after loading; the title keeps its colour when "Label" cannot be found.
 */
#include "app/Views/MusicAlbumsTableViewCell.h"

#include "platform/graphics/NamedColor.h"

void MusicAlbumsTableViewCell::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) albumsName.lock()->setTextColor(*label);
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
