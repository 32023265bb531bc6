/*
 * Colours a built album tile; without a "Label" colour the title keeps its own.
 */
#include "app/Views/MediaAlbumCollectionViewCell.h"

#include "platform/graphics/NamedColor.h"

void MediaAlbumCollectionViewCell::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) title.lock()->setTextColor(*label);
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
