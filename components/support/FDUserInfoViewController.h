#pragma once

#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

// Asks for the helpdesk user's name and e-mail address before the first ticket. Save stays
// disabled until both are filled and the address passes FDUtil::isValidEmail; saving stores them
// as typed and goes back. Made from the framework's interface file "FDUserInfoViewController".
// Main thread only.
class FDUserInfoViewController : public ui::ViewController {
 public:
  static constexpr const char* nibName = "FDUserInfoViewController";

  static std::shared_ptr<FDUserInfoViewController> fromNib();

  std::weak_ptr<ui::Label> nameLabel;
  std::weak_ptr<ui::TextField> nameTextField;
  std::weak_ptr<ui::Label> emailLabel;
  std::weak_ptr<ui::TextField> emailTextField;
  std::weak_ptr<ui::Label> describeLabel;

  void onSave();
  // A text change of one of the screen's fields; other fields are ignored.
  void textDidChange(const ui::TextField& field);
  const ui::BarButtonItemPtr& saveButton() const { return saveButton_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  ui::BarButtonItemPtr saveButton_;
  foundation::NotificationCenter::ObserverToken textObserver_;
};
