#pragma once

#include "platform/ui/ViewController.h"

// The home screen: the first screen of the window, on the home background colour. Main thread
// only.
class HomeViewController : public ui::ViewController {
 public:
  HomeViewController() = default;

 protected:
  void viewDidLoad() override;
};
