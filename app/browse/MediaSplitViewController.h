#pragma once

#include <memory>

#include "platform/ui/SplitViewController.h"

// The tablet's split view for a media source: the source's browsing screens in the primary
// column, the preview in the secondary one. It is its own delegate (its creator sets that), keeps
// the display-mode button on a shown detail's navigation bar and never reveals the primary column
// by a swipe. The primary column's width is fixed when the view loads, so that turning the
// device does not change it. Main thread only.
class MediaSplitViewController : public ui::SplitViewController, public ui::SplitViewControllerDelegate {
 public:
  static constexpr const char* sceneIdentifier = "splitViewController";
  // The primary column is the view's shorter side divided by this, and at most primaryColumnLimit;
  // in a tablet's window made as narrow as a phone's, the view's width up to that limit.
  static constexpr double shorterSideDivisor = 2.4;
  static constexpr double primaryColumnLimit = 320;

  static std::shared_ptr<MediaSplitViewController> make() { return std::make_shared<MediaSplitViewController>(); }
  // As the storyboard's scene holds it: a navigation controller in each column, the detail's an
  // empty page in the app's background colour until something is shown there. Its opener puts
  // the source's screens in place of the primary.
  static std::shared_ptr<MediaSplitViewController> makeScene();

  void splitViewControllerWillChangeToDisplayMode(ui::SplitViewController& split, ui::SplitDisplayMode mode) override;
  // A navigation controller's top screen gets the display-mode button at its left; the split
  // view then shows the controller its usual way.
  bool splitViewControllerShowDetail(ui::SplitViewController& split, const ui::ViewControllerPtr& controller) override;
  bool splitViewControllerCollapseSecondary(ui::SplitViewController& split, const ui::ViewControllerPtr& secondary,
                                            const ui::ViewControllerPtr& primary) override;

  // Escape undoes one thing at a time, the last the user did first: a screen pushed in a shown
  // column goes back; the column shown by the display-mode button over an opened item hides
  // again; the item's page leaves the detail (as a phone's back would), the placeholder comes
  // back and the column shows; at the column's root the split view closes as its close button
  // would.
  bool closeForEscape() override;

 protected:
  void viewDidLoad() override;
  // Only beside an opened item: the empty page the scene starts with takes no clicks, and hiding
  // the column there would leave the user a blank window.
  bool hidesOverlaidPrimaryOnClickBeside() override;

 private:
  bool itemOpen() const;
  // The scene's detail column before anything was opened, to put back when an item is closed.
  ui::ViewControllerPtr placeholder_;
};
