#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/MediaNode.h"
#include "app/services/DisplayModeManager.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ViewController.h"

// Which kinds of item a media grid keeps.
enum class MediaFilter { all = 0, video = 1, photo = 2 };

// What a container of media answers: the selectable container and its list and grid children.
// The container screen drives its child only through this. Main thread only.
//
// The requirement between `beginSelection` and `setShowWaiting` that no container implements and
// no caller uses is left out; the others keep their order.
class MediaContainerProtocol {
 public:
  virtual ~MediaContainerProtocol() = default;

  // Shows the children of `node` (none: nothing), keeping the items `filter` lets through.
  virtual void setNode(const MediaNodePtr& node, MediaFilter filter, bool isGroup,
                       MediaItemsRootSourceType rootSourceType) = 0;
  // Enters selection mode, putting the selection buttons on `navigationItem`.
  virtual void beginSelection(const ui::NavigationItemPtr& navigationItem) = 0;
  // Whether the waiting indicator shows while the node's children load.
  virtual void setShowWaiting(bool show) = 0;
  // The container screen hosting this one; held weakly (the host owns its child).
  virtual void setContainerViewController(const ui::ViewControllerPtr& viewController) = 0;
  // Selects (true) or deselects (false) every item.
  virtual void selectAll(bool select) = 0;
  // List or thumbnail form; only the container screen acts on it, its children ignore it.
  virtual void setDisplayMode(DisplayMode mode) = 0;
  // The selected items in reading order; the container screen answers none.
  virtual std::vector<ui::IndexPath> selectedItems() = 0;
  // Replaces the selection; paths outside the current items are skipped.
  virtual void setSelectedItems(const std::vector<ui::IndexPath>& items) = 0;
  // Leaves selection mode: `cancel` discards the selection, otherwise it is played.
  virtual void endSelection(bool cancel) = 0;
};
using MediaContainerPtr = std::shared_ptr<MediaContainerProtocol>;

// What a screen hosting selectable containers answers. Main thread only.
class SelectStatusDelegate {
 public:
  virtual ~SelectStatusDelegate() = default;

  // A container of the host has left selection mode: the host refreshes its bar.
  virtual void selectionDidChange() = 0;
  // Where the selection buttons go when selection mode is restored after a child change.
  virtual ui::NavigationItemPtr hostNavigationItem() = 0;
};

// The bar items a list or grid replaces on its host's navigation item while it selects, put back
// when the selection ends.
class SelectionBarItems {
 public:
  void save(const ui::NavigationItemPtr& item) {
    item_ = item;
    if (!item) return;
    left_ = item->leftBarButtonItem();
    right_ = item->rightBarButtonItem();
    title_ = item->title();
  }
  // Puts the saved items back (the right button enabled again) and forgets them.
  void restore() {
    if (auto item = item_.lock()) {
      item->setLeftBarButtonItem(left_);
      item->setRightBarButtonItem(right_);
      if (right_) right_->setEnabled(true);
      item->setTitle(title_);
    }
    *this = {};
  }
  ui::NavigationItemPtr item() const { return item_.lock(); }

 private:
  std::weak_ptr<ui::NavigationItem> item_;
  ui::BarButtonItemPtr left_;
  ui::BarButtonItemPtr right_;
  std::optional<std::string> title_;
};
