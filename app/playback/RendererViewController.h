#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/RendererDelegate.h"
#include "platform/ui/Button.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// A compact list of playback targets that slides up from the bottom of its owner's view: this
// computer first, then the renderers of the registry; the target in use is drawn in the accent
// colour. With no renderer the second row opens the connection check instead.
//
// The rows are read from the registry once, when the view loads, and stay bound to the renderer
// ids read then: a tap reports the device its row showed, or nothing when that device has left the
// registry meanwhile. A tap or the cancel button closes the picker.
//
// A child controller of its owner (`showIn`), which adopts RendererDelegate. Main thread only.
class RendererViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr double rowHeight = 60;
  static constexpr double cornerRadius = 6;
  static constexpr double slideSeconds = 0.2;

  // One row's target: this computer when `rendererId` is absent.
  struct Target {
    std::optional<std::string> rendererId;
    std::string name;
  };

  static std::shared_ptr<RendererViewController> make() { return std::make_shared<RendererViewController>(); }

  // Adds the picker as a child of `owner` over the whole of its view and sends it the appearance
  // events when the owner is on screen.
  void showIn(ui::ViewController& owner);
  // Takes the picker's view and the picker away from its owner, without animation.
  void close();

  void onCancel();
  // Escape closes the picker as its cancel button does.
  bool performEscape() override;

  // The rows as read when the view loaded; with no renderer the second row is the connection
  // check and has no entry here.
  const std::vector<Target>& targets() const { return targets_; }

  // Outlets: made with the view, owned by the view tree.
  std::weak_ptr<ui::TableView> tableView;
  std::weak_ptr<ui::View> containerView;
  std::weak_ptr<ui::Button> cancelButton;
  std::weak_ptr<ui::LayoutConstraint> tableViewHeightConstraint;
  // Held weakly: the owner holds the picker as its child.
  std::weak_ptr<RendererDelegate> delegate;

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void willDisplayCell(ui::TableView& tableView, const ui::TableViewCellPtr& cell,
                       const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  std::shared_ptr<RendererViewController> self() {
    return std::static_pointer_cast<RendererViewController>(shared_from_this());
  }
  bool offersConnectionCheck() const { return targets_.size() == 1; }
  int rowCount() const { return offersConnectionCheck() ? 2 : static_cast<int>(targets_.size()); }
  void readTargets();
  // The connection check, full screen inside a navigation controller, presented from the picker.
  void showConnectionCheck();

  std::vector<Target> targets_;
};
