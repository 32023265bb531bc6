/*
 * Colours a built faces tile; without a "Label" colour the name keeps its own.
 */
#include "app/Views/MediaFacesCollectionViewCell.h"

#include "platform/graphics/NamedColor.h"

void MediaFacesCollectionViewCell::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) title.lock()->setTextColor(*label);
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
