#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/ui/LayoutItem.h"

namespace ui {

// A rectangle in a view's coordinate space that constraints can name without a view behind it.
// The system guides of a view follow its bounds: the safe area (bounds less the safe-area insets),
// the layout margins (bounds less the margins), the top guide (the strip the safe area leaves at
// the top; constraints use its bottom) and the bottom guide (the strip at the bottom; constraints
// use its top). A custom guide, added with `View::addLayoutGuide`, is placed by constraints alone.
// Main thread only.
class LayoutGuide : public LayoutItem {
 public:
  enum class Kind { custom, safeArea, layoutMargins, top, bottom };

  explicit LayoutGuide(Kind kind = Kind::custom) : kind_(kind) {}

  Kind kind() const { return kind_; }
  View* owningView() const { return owningView_; }

  // In the owning view's coordinates: computed from the view for the system guides, the last
  // solved rectangle for a custom guide.
  graphics::Rect layoutFrame() const;

  std::string identifier;

  View* layoutOwner() override { return owningView_; }
  LayoutGuide* asLayoutGuide() override { return this; }

 private:
  friend class View;
  friend class LayoutEngine;

  Kind kind_;
  View* owningView_ = nullptr;  // cleared by the view when it lets the guide go or dies
  graphics::Rect solvedFrame_;
};

using LayoutGuidePtr = std::shared_ptr<LayoutGuide>;

}  // namespace ui
