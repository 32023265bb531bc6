#include "app/browse/MediaSplitViewController.h"

#include <algorithm>

#include "platform/ui/NavigationController.h"

void MediaSplitViewController::viewDidLoad() {
  ui::SplitViewController::viewDidLoad();
  setPresentsWithGesture(false);
  const auto size = view()->bounds().size;
  const double width = std::min(std::min(size.width, size.height) / shorterSideDivisor, primaryColumnLimit);
  setMinimumPrimaryColumnWidth(width);
  setMaximumPrimaryColumnWidth(width);
}

void MediaSplitViewController::splitViewControllerWillChangeToDisplayMode(ui::SplitViewController&,
                                                                          ui::SplitDisplayMode) {}

bool MediaSplitViewController::splitViewControllerShowDetail(ui::SplitViewController& split,
                                                             const ui::ViewControllerPtr& controller) {
  if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(controller)) {
    if (auto top = navigation->topViewController()) {
      top->navigationItem()->setLeftBarButtonItem(split.displayModeButtonItem());
    }
  }
  return false;
}

bool MediaSplitViewController::splitViewControllerCollapseSecondary(ui::SplitViewController&,
                                                                    const ui::ViewControllerPtr&,
                                                                    const ui::ViewControllerPtr&) {
  return false;
}
