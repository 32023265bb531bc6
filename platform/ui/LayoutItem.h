#pragma once

#include <memory>

namespace ui {

class LayoutGuide;
class View;

// Something a layout constraint can name: a view, or a layout guide of a view. Main thread only.
class LayoutItem : public std::enable_shared_from_this<LayoutItem> {
 public:
  virtual ~LayoutItem() = default;

  // The view itself, or the view that owns the guide (nullptr for a guide not added to a view).
  virtual View* layoutOwner() = 0;
  virtual LayoutGuide* asLayoutGuide() { return nullptr; }

 protected:
  LayoutItem() = default;
  LayoutItem(const LayoutItem&) = delete;
  LayoutItem& operator=(const LayoutItem&) = delete;
};

using LayoutItemPtr = std::shared_ptr<LayoutItem>;

}  // namespace ui
