/*
 * Colours the connected footer; a missing "Label" colour leaves the title as it was.
 */
#include "app/Views/MediaCollectionViewFooter.h"

#include "platform/graphics/NamedColor.h"

void MediaCollectionViewFooter::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) title.lock()->setTextColor(*label);
  setBackgroundColor(graphics::namedColor("Background"));
}
