/*
 * Computes a guide's rectangle in its owner's bounds coordinates, the system kinds directly from
 * current bounds and insets, a custom one from the frame the engine last stored, and an empty one
 * without an owner.
 */
#include "platform/ui/LayoutGuide.h"

#include "platform/ui/View.h"

namespace ui {

graphics::Rect LayoutGuide::layoutFrame() const {
  if (!owningView_) return {};
  const graphics::Rect bounds = owningView_->bounds();
  switch (kind_) {
    case Kind::custom:
      // Changes only when the layout engine updates.
      return solvedFrame_;
    case Kind::safeArea:
      return owningView_->safeAreaInsets().inset(bounds);
    case Kind::layoutMargins:
      return owningView_->layoutMargins().inset(bounds);
    case Kind::top:
      return {bounds.origin, {bounds.size.width, owningView_->safeAreaInsets().top}};
    case Kind::bottom: {
      const double height = owningView_->safeAreaInsets().bottom;
      return {{bounds.origin.x, bounds.origin.y + bounds.size.height - height}, {bounds.size.width, height}};
    }
  }
  return {};
}

}  // namespace ui
