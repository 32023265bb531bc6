/*
 * Colours the connected header, whose background has a named colour apart from the tiles'.
 */
#include "app/Views/MediaCollectionViewHeader.h"

#include "platform/graphics/NamedColor.h"

void MediaCollectionViewHeader::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) title.lock()->setTextColor(*label);
  setBackgroundColor(graphics::namedColor("HeaderOrFooter"));
}
