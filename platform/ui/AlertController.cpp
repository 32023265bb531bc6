/*
 * Builds, lays out and dismisses a message box with buttons. Actions and text fields may come
 * before or after the view loads: loadView picks up those already stored, and later ones update
 * the live view. Each layout pass works out afresh whether a sheet has a popover anchor, puts the
 * cancel button in its place and then stacks the box's contents. Button taps, dimming taps and
 * Escape lead to a dismissal guarded by dismissing_, whose completion gives focus back where that
 * applies before it runs a handler.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/graphics/Font.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

constexpr double textInset = 16;
constexpr double alertTextPadding = 20;
constexpr double sheetTextPadding = 14;
constexpr double lineGap = 4;
constexpr double textFieldHeight = 24;
constexpr double boxCornerRadius = 13;
constexpr double popoverGap = 8;
constexpr double buttonFontSize = 17;
constexpr graphics::Color boxColor{0.97, 0.97, 0.97, 1};
constexpr graphics::Color disabledTitleColor{0.6, 0.6, 0.6, 1};
constexpr graphics::Color secondaryTextColor{0.43, 0.43, 0.45, 1};
constexpr graphics::Color clear{0, 0, 0, 0};

// The height is left open so that only the width limits the text, and the label reports the height
// it needs.
double labelHeight(const LabelPtr& label, double width) {
  return label->sizeThatFits({width, std::numeric_limits<double>::max()}).height;
}

}  // namespace

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : style_(style), message_(std::move(message)) {
  setTitle(std::move(title));
  setModalPresentationStyle(ModalPresentationStyle::overFullScreen);
  setModalTransitionStyle(ModalTransitionStyle::crossDissolve);
}

AlertController::~AlertController() = default;

void AlertController::setMessage(std::optional<std::string> message) {
  message_ = std::move(message);
  // layoutBox copies the message into its label, so a loaded view needs only another layout pass;
  // an unloaded one gets the text at its first.
  if (isViewLoaded()) viewIfLoaded()->setNeedsLayout();
}

void AlertController::addAction(const AlertActionPtr& action) {
  if (!action || std::find(actions_.begin(), actions_.end(), action) != actions_.end()) return;
  if (action->style() == AlertActionStyle::cancel && cancelAction()) {
    detail::logWarning("An alert can have only one action with the cancel style; \"" + action->title().value_or("") +
                       "\" is not added");
    return;
  }
  actions_.push_back(action);
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The controller owns the action and the action owns this callback, so a strong reference back
  // would keep both alive for good. The raw pointer is only compared, never followed. Until the
  // view loads, buttons_ is empty and a change finds nothing to refresh.
  AlertAction* raw = action.get();
  action->setChangeHandler([weak, raw] {
    auto self = std::static_pointer_cast<AlertController>(weak.lock());
    if (!self) return;
    for (const auto& entry : self->buttons_) {
      if (entry.action.get() == raw) self->refreshButton(entry);
    }
  });
  if (isViewLoaded()) rebuildButtons();
}

void AlertController::setPreferredAction(const AlertActionPtr& action) {
  if (action && std::find(actions_.begin(), actions_.end(), action) == actions_.end()) {
    detail::logWarning("The preferred action of an alert must be one of its actions");
    return;
  }
  preferredAction_ = action;
  // All buttons are refreshed because bold may move: the earlier preferred one loses it, and
  // clearing the preference hands it back to the cancel action.
  for (const auto& entry : buttons_) refreshButton(entry);
}

void AlertController::addTextField(const std::function<void(TextField& field)>& configuration) {
  if (style_ != AlertControllerStyle::alert) {
    detail::logWarning("Text fields can only be added to an alert, not to an action sheet");
    return;
  }
  auto field = TextField::make();
  field->setBorderStyle(TextBorderStyle::line);
  field->setFont(graphics::Font::system(13));
  field->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  // Runs after the defaults above, so the caller's settings win over them.
  if (configuration) configuration(*field);
  textFields_.push_back(field);
  // Before the view loads the field just waits in textFields_, from where loadView adds it.
  if (contentView_) {
    contentView_->addSubview(field);
    contentView_->setNeedsLayout();
  }
}

void AlertController::setTintColor(std::optional<graphics::Color> color) {
  tintColor_ = color;
  for (const auto& entry : buttons_) refreshButton(entry);
}

const std::shared_ptr<Control>& AlertController::dimmingView() {
  view();
  return dimmingView_;
}

const ViewPtr& AlertController::contentView() {
  view();
  return contentView_;
}

ViewPtr AlertController::cancelView() {
  view();
  // The cancel box exists from loading on, but layout attaches it only for a sheet that has a
  // cancel action and no popover. Having a superview is therefore what tells that it is shown, as
  // of the last layout pass.
  return cancelView_ && cancelView_->superview() ? cancelView_ : nullptr;
}

const LabelPtr& AlertController::titleLabel() {
  view();
  return titleLabel_;
}

const LabelPtr& AlertController::messageLabel() {
  view();
  return messageLabel_;
}

ButtonPtr AlertController::buttonFor(const AlertActionPtr& action) {
  view();
  for (const auto& entry : buttons_) {
    // A popover's cancel button is taken off its superview but keeps its entry, so an entry alone
    // does not mean the button is shown.
    if (entry.action == action) return entry.button->superview() ? entry.button : nullptr;
  }
  return nullptr;
}

AlertActionPtr AlertController::cancelAction() const {
  for (const auto& action : actions_) {
    if (action->style() == AlertActionStyle::cancel) return action;
  }
  return nullptr;
}

void AlertController::loadView() {
  graphics::Rect frame;
  if (auto window = Window::keyWindow()) frame = window->bounds();
  auto root = View::make(frame);
  setView(root);

  dimmingView_ = std::make_shared<Control>();
  dimmingView_->setBackgroundColor(dimmingColor);
  // The controller owns the dimming view, which owns this closure; a weak reference avoids a
  // cycle.
  std::weak_ptr<ViewController> weak = weak_from_this();
  dimmingView_->addTarget(this, ControlEvent::touchUpInside, [weak] {
    if (auto self = std::static_pointer_cast<AlertController>(weak.lock())) self->dimmingTapped();
  });
  root->addSubview(dimmingView_);

  contentView_ = View::make();
  contentView_->setBackgroundColor(boxColor);
  contentView_->setCornerRadius(boxCornerRadius);
  contentView_->setClipsToBounds(true);
  root->addSubview(contentView_);

  // Left without a superview here: layoutContainedViews attaches it when a sheet needs a separate
  // cancel box.
  cancelView_ = View::make();
  cancelView_->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  cancelView_->setCornerRadius(boxCornerRadius);
  cancelView_->setClipsToBounds(true);

  titleLabel_ = Label::make();
  titleLabel_->setNumberOfLines(0);
  titleLabel_->setTextAlignment(TextAlignment::center);
  messageLabel_ = Label::make();
  messageLabel_->setNumberOfLines(0);
  messageLabel_->setTextAlignment(TextAlignment::center);
  messageLabel_->setFont(graphics::Font::system(13));
  if (style_ == AlertControllerStyle::actionSheet) {
    titleLabel_->setFont(graphics::Font::boldSystem(13));
    titleLabel_->setTextColor(secondaryTextColor);
    messageLabel_->setTextColor(secondaryTextColor);
  } else {
    titleLabel_->setFont(graphics::Font::boldSystem(17));
  }
  contentView_->addSubview(titleLabel_);
  contentView_->addSubview(messageLabel_);
  for (const auto& field : textFields_) contentView_->addSubview(field);
  rebuildButtons();
}

// Needs contentView_, so loadView calls it last. Every button starts in the content box, the
// cancel one too; the layout pass requested at the end moves that one to its own box or takes it
// off.
void AlertController::rebuildButtons() {
  for (const auto& entry : buttons_) entry.button->removeFromSuperview();
  buttons_.clear();
  for (const auto& action : actions_) {
    auto button = Button::make(ButtonType::system);
    std::weak_ptr<ViewController> weak = weak_from_this();
    std::weak_ptr<AlertAction> weakAction = action;
    button->addTarget(this, ControlEvent::touchUpInside, [weak, weakAction] {
      auto self = std::static_pointer_cast<AlertController>(weak.lock());
      auto tapped = weakAction.lock();
      if (self && tapped) self->actionTapped(tapped);
    });
    contentView_->addSubview(button);
    buttons_.push_back({action, button});
    refreshButton(buttons_.back());
  }
  viewIfLoaded()->setNeedsLayout();
}

void AlertController::refreshButton(const ActionButton& entry) {
  const AlertAction& action = *entry.action;
  const ButtonPtr& button = entry.button;
  button->setTitle(action.title().value_or(""), ControlState::normal);
  // Later assignments win: first the tint, then red for a destructive action, then the action's
  // own colour. A tint therefore leaves destructive buttons red.
  graphics::Color color = tintColor_.value_or(Button::systemTintColor);
  if (action.style() == AlertActionStyle::destructive) color = destructiveColor;
  if (action.titleTextColor()) color = *action.titleTextColor();
  button->setTitleColor(color, ControlState::normal);
  button->setTitleColor(disabledTitleColor, ControlState::disabled);
  // At most one button is bold, since addAction admits a single cancel action and a preferred
  // action takes the bold from it.
  const bool bold = preferredAction_ ? preferredAction_ == entry.action : action.style() == AlertActionStyle::cancel;
  button->titleLabel()->setFont(bold ? graphics::Font::boldSystem(buttonFontSize)
                                     : graphics::Font::system(buttonFontSize));
  button->setEnabled(action.isEnabled());
}

void AlertController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Nothing else clears this flag, so without the reset a controller presented a second time would
  // ignore its taps.
  dismissing_ = false;
  const ViewPtr focused = View::firstResponder();
  // Only a fresh presentation takes the focus, not a later reappearance, and a field inside the
  // alert itself keeps it.
  if (isBeingPresented() && focused && !focused->isDescendantOf(viewIfLoaded().get())) {
    hadFocus_ = focused;
    // Forced: typing must not go on into a field under the question, whatever its delegate says.
    focused->View::resignFirstResponder();
  }
}

// Static, and given the view weakly, because it runs in dismissal completions that do not hold the
// controller. It does nothing if the view is gone or another view has taken the focus meanwhile.
void AlertController::giveFocusBack(const std::weak_ptr<View>& hadFocus) {
  const ViewPtr view = hadFocus.lock();
  if (!view || View::firstResponder()) return;
  // A view removed from its window while the alert was up no longer has a Window at its root.
  if (!dynamic_cast<Window*>(view->rootView())) return;
  // A hidden ancestor hides the view as well, so the whole chain is checked.
  for (const View* v = view.get(); v; v = v->superview().get()) {
    if (v->isHidden()) return;
  }
  view->becomeFirstResponder();
}

void AlertController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (!textFields_.empty()) textFields_.front()->becomeFirstResponder();
}

void AlertController::actionTapped(const AlertActionPtr& action) {
  if (dismissing_ || !action->isEnabled()) return;
  // Set before the dismissal starts, so a second tap during the animation cannot run another
  // handler.
  dismissing_ = true;
  // Nothing else holds the alert once it is gone: the completion keeps what it needs.
  std::weak_ptr<View> focusBack = action->style() == AlertActionStyle::cancel ? hadFocus_ : std::weak_ptr<View>();
  // The handler belongs after the dismissal: it may present something else from the presenter.
  dismiss(true, [action, focusBack] {
    // Focus goes back first, so any focus the handler sets itself comes last and stays.
    giveFocusBack(focusBack);
    if (action->handler()) action->handler()(action);
  });
}

bool AlertController::closeForEscape() {
  if (dismissing_) return true;
  // Tested before the cancel action, because a popover can close without having one.
  if (style_ == AlertControllerStyle::actionSheet && isShownAsPopover()) {
    dimmingTapped();
    return true;
  }
  // A disabled cancel action also ends the search here: actionTapped ignores it and the alert
  // stays open.
  if (const AlertActionPtr cancel = cancelAction()) {
    actionTapped(cancel);
    return true;
  }
  // The one way out that destroys nothing is the alert's dismiss button.
  const auto keeps = [](const AlertActionPtr& action) { return action->style() != AlertActionStyle::destructive; };
  // With one default and one destructive action the count is 1 and the default one is tapped. With
  // two default actions, with none, or with the single one disabled, control falls through to
  // closing without a choice.
  if (std::count_if(actions_.begin(), actions_.end(), keeps) == 1) {
    const AlertActionPtr& keep = *std::find_if(actions_.begin(), actions_.end(), keeps);
    if (keep->isEnabled()) {
      actionTapped(keep);
      return true;
    }
  }
  // Several choices and none that dismisses: the alert goes choosing nothing, as a desktop dialog
  // closed by Escape does.
  dismissing_ = true;
  dismiss(true, [focusBack = hadFocus_] { giveFocusBack(focusBack); });
  return true;
}

void AlertController::dimmingTapped() {
  if (dismissing_ || style_ != AlertControllerStyle::actionSheet) return;
  const AlertActionPtr cancel = cancelAction();
  // A popover closes even without a cancel action, so it cannot rely on actionTapped. An ordinary
  // sheet without one ignores the tap.
  if (isShownAsPopover()) {
    dismissing_ = true;
    dismiss(true, [cancel, focusBack = hadFocus_] {
      giveFocusBack(focusBack);
      if (cancel && cancel->handler()) cancel->handler()(cancel);
    });
    return;
  }
  if (cancel) actionTapped(cancel);
}

std::optional<graphics::Rect> AlertController::anchorRect() {
  const ViewPtr& root = viewIfLoaded();
  if (!root) return std::nullopt;
  PopoverAnchor& anchor = popoverAnchor();
  ViewPtr anchorView;
  graphics::Rect rect;
  // A live bar button item takes precedence over the source view, even when it has no view on
  // show; the result is then no anchor at all.
  if (auto item = anchor.barButtonItem.lock()) {
    anchorView = item->shownView();
    if (anchorView) rect = anchorView->bounds();
  } else if ((anchorView = anchor.sourceView.lock())) {
    rect = anchor.sourceRect;
  }
  // A rectangle can be converted only within one view tree, so an anchor in another tree is turned
  // down, as is one whose root is the sheet's own view.
  if (!anchorView || anchorView->rootView() != root->rootView() || anchorView->rootView() == root.get()) {
    return std::nullopt;
  }
  return anchorView->convertRect(rect, root.get());
}

bool AlertController::isShownAsPopover() {
  // anchorRect finds nothing until the view is loaded.
  view();
  return style_ == AlertControllerStyle::actionSheet &&
         traitCollection().userInterfaceIdiom == foundation::UserInterfaceIdiom::pad && anchorRect().has_value();
}

double AlertController::layoutBox(double width, bool sheet, bool popover) {
  const double padding = sheet ? sheetTextPadding : alertTextPadding;
  const double textWidth = std::max(0.0, width - 2 * textInset);
  const std::string title = this->title().value_or("");
  const std::string message = message_.value_or("");
  titleLabel_->setText(title);
  messageLabel_->setText(message);
  titleLabel_->setHidden(title.empty());
  messageLabel_->setHidden(message.empty());

  // y is the running top edge and ends as the box's height. With a 20-high title and a 16-high
  // message in an alert it goes 20, 44, 60, 80, and a row of two buttons brings it to 124.
  double y = 0;
  if (!title.empty() || !message.empty()) {
    y = padding;
    if (!title.empty()) {
      const double height = labelHeight(titleLabel_, textWidth);
      titleLabel_->setFrame({{textInset, y}, {textWidth, height}});
      y += height + (message.empty() ? 0 : lineGap);
    }
    if (!message.empty()) {
      const double height = labelHeight(messageLabel_, textWidth);
      messageLabel_->setFrame({{textInset, y}, {textWidth, height}});
      y += height;
    }
    y += padding;
  }
  for (const auto& field : textFields_) {
    field->setFrame({{textInset, y}, {textWidth, textFieldHeight}});
    y += textFieldHeight + lineGap;
  }
  // Swaps the gap after the last field for full padding: two fields in an alert take 24 + 4 + 24 +
  // 20 = 72.
  if (!textFields_.empty()) y += padding - lineGap;

  // The buttons in the box: the others in order, the cancel one last (first when side by side).
  std::vector<ButtonPtr> inBox;
  ButtonPtr cancel;
  for (const auto& entry : buttons_) {
    // Skips a cancel button that sits in its own box or nowhere, which is why layoutContainedViews
    // must place it before calling this.
    if (entry.button->superview() != contentView_) continue;
    if (entry.action->style() == AlertActionStyle::cancel) {
      cancel = entry.button;
    } else {
      inBox.push_back(entry.button);
    }
  }
  // The cancel button is not in inBox yet, so it is counted separately. Exactly two buttons in an
  // alert share a row; one, or three and more, are stacked.
  const bool sideBySide = !sheet && !popover && inBox.size() + (cancel ? 1 : 0) == 2;
  if (cancel) {
    if (sideBySide) {
      inBox.insert(inBox.begin(), cancel);
    } else {
      inBox.push_back(cancel);
    }
  }
  const double buttonHeight = sheet ? sheetButtonHeight : alertButtonHeight;
  if (sideBySide) {
    for (std::size_t i = 0; i < inBox.size(); ++i) {
      inBox[i]->setFrame({{width / 2 * static_cast<double>(i), y}, {width / 2, buttonHeight}});
    }
    y += buttonHeight;
  } else {
    for (const auto& button : inBox) {
      button->setFrame({{0, y}, {width, buttonHeight}});
      y += buttonHeight;
    }
  }
  return y;
}

void AlertController::layoutContainedViews() {
  const ViewPtr& root = viewIfLoaded();
  const graphics::Rect bounds = root->bounds();
  const EdgeInsets safe = root->safeAreaInsets();
  const bool sheet = style_ == AlertControllerStyle::actionSheet;
  // Asked again on every pass, so a sheet whose anchor has gone turns into an ordinary bottom
  // sheet at the next layout.
  const std::optional<graphics::Rect> anchor =
      sheet && traitCollection().userInterfaceIdiom == foundation::UserInterfaceIdiom::pad ? anchorRect()
                                                                                           : std::nullopt;
  const bool popover = anchor.has_value();

  dimmingView_->setFrame(bounds);
  // In a popover the view is see-through but still covers the screen, so it goes on catching taps
  // beside the box.
  dimmingView_->setBackgroundColor(popover ? clear : dimmingColor);

  // The cancel button's place: its own box under a sheet, none in a popover, else the box.
  const AlertActionPtr cancel = cancelAction();
  bool separateCancel = false;
  for (const auto& entry : buttons_) {
    // Without a cancel action `cancel` is null and matches no entry, so separateCancel stays
    // false. The superview tests below keep a pass from adding a view that is already in place.
    if (entry.action != cancel) continue;
    if (popover) {
      entry.button->removeFromSuperview();
    } else if (sheet) {
      separateCancel = true;
      if (entry.button->superview() != cancelView_) cancelView_->addSubview(entry.button);
    } else if (entry.button->superview() != contentView_) {
      contentView_->addSubview(entry.button);
    }
  }
  if (separateCancel && cancelView_->superview() != root) root->addSubview(cancelView_);
  if (!separateCancel && cancelView_->superview()) cancelView_->removeFromSuperview();

  const double usableWidth = std::max(0.0, bounds.size.width - safe.left - safe.right - 2 * sheetMargin);
  // A sheet on a 320-wide screen without side insets is 304 wide; on a 1000-wide one it stops at
  // 400.
  const double width = !sheet ? alertWidth : popover ? popoverWidth : std::min(usableWidth, sheetMaximumWidth);
  const double height = layoutBox(width, sheet, popover);
  // A sheet with nothing but a cancel action has an empty main box, which is hidden so that only
  // the cancel box shows.
  contentView_->setHidden(height <= 0);
  const double top = safe.top + sheetMargin;
  const double bottomLimit = bounds.size.height - safe.bottom - sheetMargin;

  if (popover) {
    const graphics::Rect at = anchor.value_or(graphics::Rect{});
    double y = at.origin.y + at.size.height + popoverGap;
    // Below the anchor is tried first, then above, but no higher than the top margin. With a limit
    // of 792, an anchor from 660 to 700 and a 200-high box, 708 + 200 is too low, so y becomes
    // 452.
    if (y + height > bottomLimit) y = std::max(top, at.origin.y - popoverGap - height);
    // std::clamp needs its upper bound no smaller than its lower one, hence the max: 310 - 304 - 8
    // would give -2.
    const double x = std::clamp(at.origin.x + at.size.width / 2 - width / 2, sheetMargin,
                                std::max(sheetMargin, bounds.size.width - width - sheetMargin));
    contentView_->setFrame({{x, y}, {width, std::min(height, bottomLimit - y)}});
  } else if (sheet) {
    const double x = (bounds.size.width - width) / 2;
    // Stacks upwards from the limit. With a limit of 792 the cancel box starts at 735, `bottom`
    // becomes 727 and a 200-high main box starts at 527; a taller box is cut at `top`.
    double bottom = bottomLimit;
    if (separateCancel) {
      cancelView_->setFrame({{x, bottom - sheetButtonHeight}, {width, sheetButtonHeight}});
      for (const auto& entry : buttons_) {
        if (entry.action == cancel) entry.button->setFrame({{0, 0}, {width, sheetButtonHeight}});
      }
      bottom -= sheetButtonHeight + sheetMargin;
    }
    const double shown = std::min(height, std::max(0.0, bottom - top));
    contentView_->setFrame({{x, bottom - shown}, {width, shown}});
  } else {
    // Centres within the safe area, not the screen: with a height of 800 and insets of 40 and 20,
    // a 140-high box starts at 40 + (740 - 140) / 2 = 340.
    const double available = std::max(0.0, bounds.size.height - safe.top - safe.bottom);
    const double shown = std::min(height, available);
    contentView_->setFrame({{(bounds.size.width - width) / 2, safe.top + (available - shown) / 2}, {width, shown}});
  }
}

}  // namespace ui
