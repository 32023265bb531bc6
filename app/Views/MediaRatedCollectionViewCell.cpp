/*
 * Gives the built tile its background; it has no text to colour.
 */
#include "app/Views/MediaRatedCollectionViewCell.h"

#include "platform/graphics/NamedColor.h"

void MediaRatedCollectionViewCell::awakeFromNib() {
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
