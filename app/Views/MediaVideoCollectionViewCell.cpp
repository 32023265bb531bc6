/*
 * Colours a built video tile; both labels share one "Label" lookup and keep their colours if it
 * fails.
 */
#include "app/Views/MediaVideoCollectionViewCell.h"

#include "platform/graphics/NamedColor.h"

void MediaVideoCollectionViewCell::awakeFromNib() {
  if (auto label = graphics::namedColor("Label")) {
    videoNameLabel.lock()->setTextColor(*label);
    duration.lock()->setTextColor(*label);
  }
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}
