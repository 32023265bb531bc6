#include "app/browse/MediaSplitViewController.h"

#include <algorithm>

#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/playback/PreviewViewController.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

std::shared_ptr<MediaSplitViewController> MediaSplitViewController::makeScene() {
  auto split = make();
  auto emptyDetail = ui::ViewController::make();
  emptyDetail->view()->setBackgroundColor(graphics::namedColor("Background"));
  split->placeholder_ = NavigationController::withRoot(emptyDetail);
  split->setViewControllers({NavigationController::withRoot(ui::ViewController::make()), split->placeholder_});
  return split;
}

void MediaSplitViewController::viewDidLoad() {
  ui::SplitViewController::viewDidLoad();
  setPresentsWithGesture(false);
  // A split view made as a window's root loads before it has a size: the screen's stands in.
  auto size = view()->bounds().size;
  if (size.width <= 0 || size.height <= 0) size = ui::Screen::main().bounds().size;
  // A tablet's window made as narrow as a phone would leave a column too narrow for its titles:
  // there the column takes the window's width, up to the same limit.
  const double side =
      isNarrowTabletWindow(size.width) ? size.width : std::min(size.width, size.height) / shorterSideDivisor;
  const double width = std::min(side, primaryColumnLimit);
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

bool MediaSplitViewController::closeForEscape() {
  if (isBeingPresented() || isBeingDismissed()) return false;
  if (stepBackInColumn()) return true;
  if (!itemOpen()) return SplitViewController::closeForEscape();
  const auto columns = viewControllers();
  const auto& toggle = displayModeButtonItem();
  if (displayMode() != ui::SplitDisplayMode::primaryHidden) {
    toggle->sendAction();
    return true;
  }
  // As a newer item replacing it would: the page lets its renderer go before it leaves.
  auto detail = std::dynamic_pointer_cast<ui::NavigationController>(columns.back());
  if (auto page = detail ? std::dynamic_pointer_cast<PreviewViewController>(detail->topViewController()) : nullptr) {
    page->tearDown();
  }
  showDetailViewController(placeholder_);
  toggle->sendAction();
  return true;
}

bool MediaSplitViewController::itemOpen() const {
  const auto columns = viewControllers();
  return placeholder_ && !isCollapsed() && columns.size() > 1 && columns.back() != placeholder_;
}

bool MediaSplitViewController::hidesOverlaidPrimaryOnClickBeside() {
  return itemOpen();
}
