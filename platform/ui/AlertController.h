#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/ui/AlertAction.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace ui {

// The platform's raw values.
enum class AlertControllerStyle { actionSheet = 0, alert = 1 };

// A message with buttons (its actions), presented over the screen that shows it.
//
// - An alert is a box centred over a dimming view: the title, the message, the text fields, then
//   the buttons (two side by side, the cancel one at the left; more stacked, the cancel one last).
//   Taps outside the box do nothing.
// - An action sheet is a box at the bottom with the other actions and, below it, a box with the
//   cancel action; a tap on the dimming view counts as a tap on the cancel action, if there is
//   one. On a tablet, with a popover anchor (a bar button item on screen, or a source view and
//   rectangle), the box sits next to the anchor without its cancel button, and a tap anywhere
//   else dismisses it (running the cancel action's handler when there is one).
// - A tap on an enabled action dismisses the alert, animated; the action's handler runs on the
//   main queue once the alert is gone (its presenter presents nothing any more). Further taps
//   during the dismissal are ignored.
// - At most one action has the cancel style: a second one is refused (logged).
// - As a desktop's dialog takes the keyboard, the view that had the keyboard (a text field being
//   edited) ends editing when the alert is presented, and gets it back when the alert goes by its
//   cancel action or without a choice (Escape, a tap beside a popover), still in its window and
//   shown, before the cancel action's handler runs. The other actions lead elsewhere and leave it.
// It presents itself over the full screen with a cross-fade. Main thread only.
class AlertController : public ViewController {
 public:
  static constexpr double alertWidth = 270;
  static constexpr double popoverWidth = 304;
  static constexpr double sheetMaximumWidth = 400;
  static constexpr double alertButtonHeight = 44;
  static constexpr double sheetButtonHeight = 57;
  // Between the sheet's boxes and to the screen's edges.
  static constexpr double sheetMargin = 8;
  static constexpr graphics::Color dimmingColor{0, 0, 0, 0.4};
  static constexpr graphics::Color destructiveColor{1, 0.23, 0.19, 1};

  AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style);
  static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message,
                                               AlertControllerStyle style = AlertControllerStyle::alert) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
  }
  ~AlertController() override;

  AlertControllerStyle preferredStyle() const { return style_; }
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message);

  // In the order added. Null, an action already added and a second cancel action are refused.
  void addAction(const AlertActionPtr& action);
  const std::vector<AlertActionPtr>& actions() const { return actions_; }
  // Drawn in bold (in place of the cancel action); must be one of the actions (else logged and
  // ignored); null clears it.
  const AlertActionPtr& preferredAction() const { return preferredAction_; }
  void setPreferredAction(const AlertActionPtr& action);

  // Alerts only (refused and logged for an action sheet). The configuration runs at once.
  void addTextField(const std::function<void(TextField& field)>& configuration = {});
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

  // The colour of the default actions' titles; the system blue unless set.
  const std::optional<graphics::Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<graphics::Color> color);

  // --- The view's parts (each loads the view) ---
  const std::shared_ptr<Control>& dimmingView();
  // The box with the title, message, fields and the buttons.
  const ViewPtr& contentView();
  // The action sheet's separate box with the cancel button; null unless shown.
  ViewPtr cancelView();
  const LabelPtr& titleLabel();
  const LabelPtr& messageLabel();
  // The button of an action, null for an action without one (a popover's cancel action).
  ButtonPtr buttonFor(const AlertActionPtr& action);
  // Whether the action sheet sits next to a popover anchor (tablet with an anchor).
  bool isShownAsPopover();

  // Escape taps the cancel action (an action sheet by a popover closes as a tap beside it does),
  // or else the only action that is not destructive; with several such choices the alert goes
  // and runs none of them.
  bool closeForEscape() override;

 protected:
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void layoutContainedViews() override;

 private:
  struct ActionButton {
    AlertActionPtr action;
    ButtonPtr button;
  };

  void rebuildButtons();
  void refreshButton(const ActionButton& entry);
  void actionTapped(const AlertActionPtr& action);
  // Back to the view that had the keyboard when the alert came, when it can still take it.
  static void giveFocusBack(const std::weak_ptr<View>& hadFocus);
  void dimmingTapped();
  AlertActionPtr cancelAction() const;
  // The anchor's rectangle in this controller's view, when there is one on screen.
  std::optional<graphics::Rect> anchorRect();
  // Lays out the box's parts from the top for the width; returns the box's height.
  double layoutBox(double width, bool sheet, bool popover);

  AlertControllerStyle style_;
  std::optional<std::string> message_;
  std::vector<AlertActionPtr> actions_;
  AlertActionPtr preferredAction_;
  std::vector<std::shared_ptr<TextField>> textFields_;
  std::optional<graphics::Color> tintColor_;
  bool dismissing_ = false;
  std::weak_ptr<View> hadFocus_;

  std::shared_ptr<Control> dimmingView_;
  ViewPtr contentView_;
  ViewPtr cancelView_;
  LabelPtr titleLabel_;
  LabelPtr messageLabel_;
  std::vector<ActionButton> buttons_;
};

using AlertControllerPtr = std::shared_ptr<AlertController>;

}  // namespace ui
