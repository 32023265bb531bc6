#pragma once

#include <memory>

#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

// The video view of a target that shows its picture elsewhere (a TV, a cast receiver): a clear,
// empty view that the page may place like a local player's. Made once, at the first request, with
// that request's frame; every later request gets the same view whatever frame it names. Main
// thread only.
inline const std::shared_ptr<ui::View>& videoContainer(std::shared_ptr<ui::View>& container, graphics::Rect frame) {
  if (!container) {
    container = ui::View::make(frame);
    container->setBackgroundColor(std::nullopt);
    container->setAutoresizesSubviews(true);
    container->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  }
  return container;
}
