/*
 * Runs a two-field form whose Save button follows the fields' contents. loadView builds the view
 * and binds the outlets, then viewDidLoad creates the button and sets the texts. From
 * viewWillAppear to viewWillDisappear a notification observer feeds text changes to textDidChange,
 * which decides whether Save is enabled; onSave stores both values and pops the screen. The
 * outlets are weak because the view tree owns the views, so each use locks them first.
 */
#include "components/support/FDUserInfoViewController.h"

#include "components/support/FDUtil.h"
#include "components/support/KeloNibView.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"

namespace {

// The built-in layout, used when the app registered no interface file of this name. The rows run
// downwards without overlap: description 20 to 80, name label 96 to 116, name field 120 to 156,
// e-mail label 172 to 192, e-mail field 196 to 232.
ui::ViewPtr makeScreen() {
  const double width = ui::Screen::main().bounds().size.width;
  auto view = std::make_shared<KeloNibView>(graphics::Rect{{0, 0}, ui::Screen::main().bounds().size});
  view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  using Mask = ui::AutoresizingMask;
  // A width of width - 40 starting at 20 leaves equal margins of 20; on a screen 320 wide the
  // label is 280 wide.
  auto label = [&](double top) {
    auto made = ui::Label::make({{20, top}, {width - 40, 20}});
    made->setFont(graphics::Font::system(14));
    made->setTextColor(graphics::Color{0.4, 0.4, 0.43, 1});
    made->setAutoresizingMask(Mask::flexibleWidth);
    view->addSubview(made);
    return made;
  };
  auto field = [&](double top) {
    auto made = ui::TextField::make({{20, top}, {width - 40, 36}});
    made->setBorderStyle(ui::TextBorderStyle::roundedRect);
    made->setFont(graphics::Font::system(16));
    made->setAutoresizingMask(Mask::flexibleWidth);
    view->addSubview(made);
    return made;
  };
  view->outlets["describeLabel"] = label(20);
  // The map holds plain views, so the label is cast back; the unchecked cast holds because
  // label(20) has just stored a ui::Label there. The frame set next replaces the helper's height
  // of 20 with 60 to make room for several lines.
  std::static_pointer_cast<ui::Label>(view->outlets["describeLabel"])->setNumberOfLines(0);
  view->outlets["describeLabel"]->setFrame({{20, 20}, {width - 40, 60}});
  view->outlets["nameLabel"] = label(96);
  view->outlets["nameTextField"] = field(120);
  view->outlets["emailLabel"] = label(172);
  view->outlets["emailTextField"] = field(196);
  return view;
}

}  // namespace

std::shared_ptr<FDUserInfoViewController> FDUserInfoViewController::fromNib() {
  return std::make_shared<FDUserInfoViewController>();
}

void FDUserInfoViewController::loadView() {
  auto view = loadKeloNib(nibName, makeScreen);
  // With no view from the registry the base class supplies one and the outlets stay empty, which
  // the later methods tolerate by checking each lock.
  if (!view) {
    ui::ViewController::loadView();
    return;
  }
  // A view registered by the app may be of another class. It is still shown, but without outlets
  // textDidChange returns early and Save stays disabled.
  if (auto nib = std::dynamic_pointer_cast<KeloNibView>(view)) {
    nameLabel = nib->outlet<ui::Label>("nameLabel");
    nameTextField = nib->outlet<ui::TextField>("nameTextField");
    emailLabel = nib->outlet<ui::Label>("emailLabel");
    emailTextField = nib->outlet<ui::TextField>("emailTextField");
    describeLabel = nib->outlet<ui::Label>("describeLabel");
  }
  // The outlets do not keep their views alive; handing the top view to the controller does.
  setView(std::move(view));
}

void FDUserInfoViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The controller owns the button and the button owns this handler, so a strong capture would
  // form a cycle and neither would be released.
  std::weak_ptr<FDUserInfoViewController> weak = std::static_pointer_cast<FDUserInfoViewController>(shared_from_this());
  saveButton_ = ui::BarButtonItem::withTitle(FDUtil::localizedStringWithKey("save"), ui::BarButtonItemStyle::plain,
                                             [weak](const ui::BarButtonItemPtr&) {
                                               if (auto screen = weak.lock()) screen->onSave();
                                             });
  // Both fields start empty, so there is nothing to save until textDidChange finds valid input.
  saveButton_->setEnabled(false);
  navigationItem()->setRightBarButtonItem(saveButton_);
  if (auto label = nameLabel.lock()) label->setText(FDUtil::localizedStringWithKey("name"));
  if (auto label = emailLabel.lock()) label->setText(FDUtil::localizedStringWithKey("email"));
  if (auto label = describeLabel.lock()) {
    std::string text = FDUtil::localizedStringWithKey("please_provide_feedback");
    // The shared text carries a list number that makes no sense on this screen. Each "1. " in it
    // is removed, not just a leading one: "1. Name" becomes "Name".
    foundation::replaceAll(text, "1. ", "");
    label->setText(text);
  }
  if (auto field = nameTextField.lock()) field->setText("");
  if (auto field = emailTextField.lock()) field->setText("");
}

void FDUserInfoViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::defaultStyle);
  // The subscription names no particular field, so changes in other text fields arrive too and
  // textDidChange sorts them out. The weak capture keeps the notification centre from prolonging
  // the screen's life.
  std::weak_ptr<FDUserInfoViewController> weak = std::static_pointer_cast<FDUserInfoViewController>(shared_from_this());
  // Posted on the main thread, inside the field's change; the object is the field as a view.
  textObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      this, ui::TextField::textDidChangeNotification, foundation::NotificationCenter::Delivery::postingThread,
      [weak](const foundation::Notification& notification) {
        auto screen = weak.lock();
        // The object goes back to ui::View first, the type it was posted as; the checked downcast
        // then gives null for a view that is not a text field.
        auto field = dynamic_cast<ui::TextField*>(static_cast<ui::View*>(notification.object.get()));
        if (screen && field) screen->textDidChange(*field);
      });
}

void FDUserInfoViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (textObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(textObserver_);
  // Clearing the token makes a second disappearance without a new appearance harmless.
  textObserver_.reset();
}

void FDUserInfoViewController::textDidChange(const ui::TextField& field) {
  auto name = nameTextField.lock();
  auto email = emailTextField.lock();
  // Fields are told apart by address, not by content.
  if (!name || !email || (&field != name.get() && &field != email.get())) return;
  saveButton_->setEnabled(!name->text().empty() && !email->text().empty() && FDUtil::isValidEmail(email->text()));
}

// The values are not checked again here: the button that calls this is enabled by textDidChange
// alone. FDUtil's savedUserName and savedUserEmail read the same keys back.
void FDUserInfoViewController::onSave() {
  auto name = nameTextField.lock();
  auto email = emailTextField.lock();
  if (!name || !email) return;
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(FDUtil::userNameKey, name->text());
  defaults.set(FDUtil::userEmailKey, email->text());
  defaults.synchronize();
  // Outside a navigation stack the values are still saved and the screen stays.
  if (auto navigation = navigationController()) navigation->pop(true);
}
